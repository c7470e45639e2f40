// Movies read back through the system's demuxer and decoders, as another program would read them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace qvtest {

// A movie as the system's demuxer and decoders read it back: its packets, size, pixel format and
// the frames decoded to 4 bytes a pixel (blue, green, red, fourth).
struct DecodedMovie {
  int mPackets = 0;
  // The packets the file marks as key frames, by their place.
  std::vector<int> mKeyPackets;
  int mWidth = 0, mHeight = 0;
  AVPixelFormat mFormat = AV_PIX_FMT_NONE;
  uint32_t mTag = 0;
  AVRational mTimeBase{0, 1};  // of the stream, as the reader takes it from the header
  std::vector<std::vector<uint8_t>> mFrames;
};

inline DecodedMovie Decode(const std::string& aPath) {
  DecodedMovie lMovie;
  AVFormatContext* lFormat = nullptr;
  if (avformat_open_input(&lFormat, aPath.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << aPath;
    return lMovie;
  }
  avformat_find_stream_info(lFormat, nullptr);
  const AVCodecParameters* lPar = lFormat->streams[0]->codecpar;
  lMovie.mWidth = lPar->width;
  lMovie.mHeight = lPar->height;
  lMovie.mTag = lPar->codec_tag;
  lMovie.mTimeBase = lFormat->streams[0]->time_base;
  const AVCodec* lCodec = avcodec_find_decoder(lPar->codec_id);
  AVCodecContext* lCtx = avcodec_alloc_context3(lCodec);
  avcodec_parameters_to_context(lCtx, lPar);
  EXPECT_EQ(0, avcodec_open2(lCtx, lCodec, nullptr));
  AVPacket* lPacket = av_packet_alloc();
  AVFrame* lFrame = av_frame_alloc();
  auto lReceive = [&] {
    while (avcodec_receive_frame(lCtx, lFrame) == 0) {
      lMovie.mFormat = AVPixelFormat(lFrame->format);
      std::vector<uint8_t> lOut(size_t(lFrame->width) * lFrame->height * 4);
      SwsContext* lScale = sws_getContext(lFrame->width, lFrame->height, AVPixelFormat(lFrame->format),
                                          lFrame->width, lFrame->height, AV_PIX_FMT_BGRA,
                                          SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
      uint8_t* lPlanes[4] = {lOut.data(), nullptr, nullptr, nullptr};
      const int lStrides[4] = {lFrame->width * 4, 0, 0, 0};
      sws_scale(lScale, lFrame->data, lFrame->linesize, 0, lFrame->height, lPlanes, lStrides);
      sws_freeContext(lScale);
      lMovie.mFrames.push_back(std::move(lOut));
    }
  };
  while (av_read_frame(lFormat, lPacket) >= 0) {
    if (lPacket->stream_index == 0) {
      if (lPacket->flags & AV_PKT_FLAG_KEY) lMovie.mKeyPackets.push_back(lMovie.mPackets);
      ++lMovie.mPackets;
      avcodec_send_packet(lCtx, lPacket);
      lReceive();
    }
    av_packet_unref(lPacket);
  }
  avcodec_send_packet(lCtx, nullptr);
  lReceive();
  av_frame_free(&lFrame);
  av_packet_free(&lPacket);
  avcodec_free_context(&lCtx);
  avformat_close_input(&lFormat);
  return lMovie;
}

}  // namespace qvtest
