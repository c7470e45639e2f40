// The extensions a connection makes for the video decoder modules.
#pragma once

class QvGrabberInternal;

// Per channel, in this order: source, gain, (analog windowing,) image settings, filtering and status,
// each reset (which programs the decoder) and then added to the grabber. a7115: the first decoder
// family (module 8), with analog windowing and its own filtering; else the second (module 10).
void CreateVideoDecoderExtensions(QvGrabberInternal& aGrabber, bool a7115);
