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
// stream go, sent when the word in force is this grabber's own, so that a program that waits for the
// stream gets it back within a look, and when the device does not answer the look (its word cannot be
// known: the word is one bounded write); another program's word and a stream already let go are left as
// they are (qv_stream_rule::LetsGoAtTheEnd). One register read, and the word when it is sent. Without
// aLook the word is sent without a look: the caller looked and decided (the programs' loop as it ends).
QV_EXPORT QvResult LetStreamGo(QvGrabber& aGrabber, const QvChannel& aChannel, bool aLook = true);
