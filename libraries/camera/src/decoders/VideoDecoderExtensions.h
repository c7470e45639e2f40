// The extensions a connection makes for the video decoder modules.
#pragma once

#include <functional>
#include <memory>

class QvGrabber;
class QvGrabberExtension;

// Per channel, in this order: source, gain, (analog windowing,) image settings, filtering and status,
// each reset (which programs the decoder) and then handed to aAdd, which adds it to the grabber.
// a7115: the first decoder family (module 8), with analog windowing and its own filtering; else the
// second (module 10).
void CreateVideoDecoderExtensions(QvGrabber& aGrabber, bool a7115,
                                  const std::function<void(std::unique_ptr<QvGrabberExtension>)>& aAdd);
