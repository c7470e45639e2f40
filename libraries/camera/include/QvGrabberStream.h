// Who has the stream of a grabber's channel, for the rule of a time without images (QvStreamRule.h):
// the word in force on the channel's device channel against the one this grabber sent last.
#pragma once

#include <qvp/visibility.h>

#include "QvChannel.h"
#include "QvStreamRule.h"

class QvGrabber;

// One register read; kSilent when the device does not answer it. Safe beside the channel's grabbing
// thread.
QV_EXPORT qv_stream_rule::Look LookAtStream(QvGrabber& aGrabber, const QvChannel& aChannel);

// For a program that ends after single grabs (or a pause of its own): the word that lets the channel's
// stream go, sent only when the word in force is this grabber's own, so that a program that waits for
// the stream gets it back within a look; another program's word, a device that does not answer the look
// and a stream already let go are left as they are. One register read, and the word when it is sent.
QV_EXPORT QvResult LetStreamGo(QvGrabber& aGrabber, const QvChannel& aChannel);
