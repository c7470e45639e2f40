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
