// The state of a movie written through the system's encoder and container library.
#pragma once

#include "QvVideoCompressor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

struct QvVideoCompressor::Encoded {
  AVFormatContext* mFormat = nullptr;
  AVCodecContext* mCodec = nullptr;
  AVStream* mStream = nullptr;
  SwsContext* mScale = nullptr;
  AVFrame* mFrame = nullptr;
  AVPacket* mPacket = nullptr;
  AVPixelFormat mSource = AV_PIX_FMT_NONE;
  int64_t mNext = 0;
  bool mHeaderWritten = false;
  // The file was opened (and emptied) for this movie.
  bool mCreated = false;

  ~Encoded() {
    sws_freeContext(mScale);
    av_frame_free(&mFrame);
    av_packet_free(&mPacket);
    avcodec_free_context(&mCodec);
    if (mFormat != nullptr) {
      if (mFormat->pb != nullptr) avio_closep(&mFormat->pb);
      avformat_free_context(mFormat);
    }
  }

  // Hands every packet the encoder has ready to the file; false on a failure, whose system error
  // (a full disk) goes to mError.
  bool Drain() {
    for (;;) {
      const int lResult = avcodec_receive_packet(mCodec, mPacket);
      if (lResult == AVERROR(EAGAIN) || lResult == AVERROR_EOF) return true;
      if (lResult < 0) return Failed(lResult);
      av_packet_rescale_ts(mPacket, mCodec->time_base, mStream->time_base);
      mPacket->stream_index = mStream->index;
      const int lWritten = av_interleaved_write_frame(mFormat, mPacket);
      if (lWritten < 0) return Failed(lWritten);
    }
  }
  // The system error of a failed step: the file's own when its writes failed.
  bool Failed(int aResult) {
    const int lFile = mFormat != nullptr && mFormat->pb != nullptr ? mFormat->pb->error : 0;
    mError = lFile < 0 ? AVUNERROR(lFile) : aResult < 0 && aResult > -4096 ? AVUNERROR(aResult) : EIO;
    return false;
  }
  int mError = 0;
};
