// The movie writer's compressed movies: the frames go through one of the system's encoders
// (libavcodec) into an AVI file that the system's container library (libavformat) writes, with its
// OpenDML extension past the first gigabyte, so that movies larger than 2 GiB stay readable.
#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "LittleEndian.h"
#include "QvVideoEncoded.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace {
// In hundredths of a frame a second.
constexpr double kMaxEncodedRate = 100000.0;
// The compression options: a key frame every 15 frames and no data rate to keep to (the record's
// own key frame and data rate fields are carried along unused).
constexpr int kKeyFrameEvery = 15;
// The headers lie in the file's first bytes; the frames follow them.
constexpr size_t kHeaderBytes = 64 * 1024;
constexpr size_t kScaleInStreamHeader = 20;
constexpr size_t kRateInStreamHeader = 24;
constexpr size_t kQualityInStreamHeader = 40;

bool IsCode(const uint8_t* aAt, const char (&aCode)[5]) { return memcmp(aAt, aCode, 4) == 0; }

// Where the data of the first "strh" chunk lies within the header and stream lists of [aAt, aEnd);
// 0 when there is none.
size_t FindStreamHeader(const uint8_t* aFile, size_t aAt, size_t aEnd) {
  while (aEnd - aAt >= 8) {
    const uint32_t lSize = GetLE32(aFile + aAt + 4);
    if (lSize > aEnd - aAt - 8) return 0;
    if (IsCode(aFile + aAt, "strh")) return lSize >= kQualityInStreamHeader + 4 ? aAt + 8 : 0;
    if (IsCode(aFile + aAt, "LIST") && lSize >= 4 &&
        (IsCode(aFile + aAt + 8, "hdrl") || IsCode(aFile + aAt + 8, "strl"))) {
      if (const size_t lFound = FindStreamHeader(aFile, aAt + 12, aAt + 8 + lSize)) return lFound;
    }
    aAt += 8 + size_t(lSize) + (lSize & 1);
    if (aAt > aEnd) return 0;
  }
  return 0;
}

// The container's writer puts "no quality" into the stream header, and its time base reduced (12.5
// frames a second as 2 over 25); the header tells the quality of the codec choice and the rate in
// hundredths of a frame a second over a scale of 100 instead, as the header of an uncompressed movie
// does. The two are the same time base, so the frames' times stand. The header is read back from the
// file, the fields written over and the writer returned to the file's end.
bool StampStreamHeader(AVIOContext* aOut, const std::string& aPath, uint32_t aRate, int32_t aQuality) {
  avio_flush(aOut);
  std::vector<uint8_t> lHead(kHeaderBytes);
  FILE* lIn = fopen(aPath.c_str(), "rbe");
  if (lIn == nullptr) return false;
  lHead.resize(fread(lHead.data(), 1, lHead.size(), lIn));
  fclose(lIn);
  if (lHead.size() < 12 || !IsCode(lHead.data(), "RIFF") || !IsCode(lHead.data() + 8, "AVI ")) return false;
  const size_t lStream = FindStreamHeader(lHead.data(), 12, lHead.size());
  if (lStream == 0) return false;
  const int64_t lEnd = avio_tell(aOut);
  if (avio_seek(aOut, int64_t(lStream + kScaleInStreamHeader), SEEK_SET) < 0) return false;
  avio_wl32(aOut, 100);
  if (avio_seek(aOut, int64_t(lStream + kRateInStreamHeader), SEEK_SET) < 0) return false;
  avio_wl32(aOut, aRate);
  if (avio_seek(aOut, int64_t(lStream + kQualityInStreamHeader), SEEK_SET) < 0) return false;
  avio_wl32(aOut, uint32_t(aQuality));
  return avio_seek(aOut, lEnd, SEEK_SET) == lEnd && aOut->error == 0;
}
}  // namespace

std::vector<QvCodecInfo> QvSystemCodecs() {
  std::vector<QvCodecInfo> lCodecs;
  const struct {
    uint32_t mHandler;
    const char* mName;
    AVCodecID mId;
    bool mTakesQuality;
  } kKnown[] = {
      {QvFourCC("MJPG"), "Motion JPEG", AV_CODEC_ID_MJPEG, true},
      {QvFourCC("FFV1"), "FFV1 (lossless)", AV_CODEC_ID_FFV1, false},
      {QvFourCC("H264"), "H.264", AV_CODEC_ID_H264, true},
  };
  for (const auto& lKnown : kKnown)
    if (avcodec_find_encoder(lKnown.mId) != nullptr)
      lCodecs.push_back({lKnown.mHandler, lKnown.mName, 0, int(lKnown.mId), lKnown.mTakesQuality});
  return lCodecs;
}

QvResult QvVideoCompressor::OpenEncoded(const QvCodecInfo& aCodec) {
  av_log_set_level(AV_LOG_ERROR);
  const AVCodec* lCodec = avcodec_find_encoder(AVCodecID(aCodec.mCodecId));
  if (lCodec == nullptr) return Fail("Cannot find a suitable compressor!", QV_RESULT_UNEXPECTED_EXCEPTION, 0);
  mEncoded = std::make_unique<Encoded>();
  Encoded& lEnc = *mEncoded;
  // The fourth byte of a 4-byte pixel carries nothing: the encoder need not keep it.
  lEnc.mSource = mBytesPerPixel == 1 ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_BGR0;
  // The smallest format the encoder takes that keeps what the frames hold: grey frames stay grey
  // where the encoder allows it.
  AVPixelFormat lTarget = lEnc.mSource;
  if (lCodec->pix_fmts != nullptr) {
    lTarget = avcodec_find_best_pix_fmt_of_list(lCodec->pix_fmts, lEnc.mSource, 0, nullptr);
    if (lTarget == AV_PIX_FMT_NONE)
      return Fail("Image format not accepted by compressor!", QV_RESULT_UNEXPECTED_EXCEPTION, 0);
  }
  if (avformat_alloc_output_context2(&lEnc.mFormat, nullptr, "avi", mFileName.c_str()) < 0 ||
      lEnc.mFormat == nullptr)
    return Fail("Cannot create video stream!", QV_RESULT_UNEXPECTED_EXCEPTION, ENOMEM);
  lEnc.mStream = avformat_new_stream(lEnc.mFormat, nullptr);
  lEnc.mCodec = avcodec_alloc_context3(lCodec);
  lEnc.mFrame = av_frame_alloc();
  lEnc.mPacket = av_packet_alloc();
  if (lEnc.mStream == nullptr || lEnc.mCodec == nullptr || lEnc.mFrame == nullptr || lEnc.mPacket == nullptr)
    return Fail("Cannot allocate memory for a temporary buffer!", QV_RESULT_CANNOT_OPEN_FILE, ENOMEM);
  AVCodecContext* lCtx = lEnc.mCodec;
  lCtx->width = mWidth;
  lCtx->height = mHeight;
  lCtx->pix_fmt = lTarget;
  // The rate in hundredths of a frame a second, as the stream header of the uncompressed movies.
  // The container's writer plays a stream faster than 1000 frames a second at 600, whatever its
  // time stamps: faster movies are stored at 1000 frames a second.
  const int lRate = mFrameRate > 0.0 && std::isfinite(mFrameRate)
                        ? int(std::min(mFrameRate * 100.0, kMaxEncodedRate))
                        : 2500;
  lCtx->time_base = AVRational{100, std::max(lRate, 1)};
  lCtx->framerate = AVRational{std::max(lRate, 1), 100};
  lCtx->gop_size = kKeyFrameEvery;
  lCtx->max_b_frames = 0;
  lCtx->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
  // The record's quality runs from 0 to 10000; 0 leaves the encoder's own choice.
  const int lQuality = std::clamp(mCompressorSettings.mQuality, 0, 10000);
  if (lQuality > 0) {
    if (aCodec.mCodecId == AV_CODEC_ID_H264) {
      av_opt_set_int(lCtx->priv_data, "crf", 51 - lQuality * 51 / 10000, 0);
    } else {
      lCtx->flags |= AV_CODEC_FLAG_QSCALE;
      lCtx->global_quality = FF_QP2LAMBDA * (2 + (10000 - lQuality) * 29 / 10000);
    }
  }
  if (lEnc.mFormat->oformat->flags & AVFMT_GLOBALHEADER) lCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  const int lOpened = avcodec_open2(lCtx, lCodec, nullptr);
  if (lOpened < 0)
    return Fail(lOpened == AVERROR(EINVAL) ? "Image format not accepted by compressor!"
                                           : "Cannot find a suitable compressor!",
                QV_RESULT_UNEXPECTED_EXCEPTION, 0);
  if (avcodec_parameters_from_context(lEnc.mStream->codecpar, lCtx) < 0)
    return Fail("Cannot create video stream!", QV_RESULT_UNEXPECTED_EXCEPTION, 0);
  lEnc.mStream->codecpar->codec_tag = aCodec.mHandler;
  lEnc.mStream->time_base = lCtx->time_base;
  av_dict_set(&lEnc.mStream->metadata, "title", "Video Stream", 0);
  const int lIo = avio_open(&lEnc.mFormat->pb, mFileName.c_str(), AVIO_FLAG_WRITE);
  if (lIo < 0) {
    mEncoded.reset();
    return Fail("Cannot open movie file for writing!", QV_RESULT_CANNOT_OPEN_FILE, AVUNERROR(lIo));
  }
  lEnc.mCreated = true;
  if (avformat_write_header(lEnc.mFormat, nullptr) < 0) {
    return Fail("Cannot create video stream!", QV_RESULT_UNEXPECTED_EXCEPTION, errno);
  }
  lEnc.mHeaderWritten = true;
  if (!StampStreamHeader(lEnc.mFormat->pb, mFileName, uint32_t(std::max(lRate, 1)),
                         mCompressorSettings.mQuality))
    return Fail("Cannot create video stream!", QV_RESULT_UNEXPECTED_EXCEPTION, EIO);
  lEnc.mFrame->format = lTarget;
  lEnc.mFrame->width = mWidth;
  lEnc.mFrame->height = mHeight;
  if (av_frame_get_buffer(lEnc.mFrame, 0) < 0)
    return Fail("Cannot allocate memory for a temporary buffer!", QV_RESULT_CANNOT_OPEN_FILE, ENOMEM);
  lEnc.mScale = sws_getContext(mWidth, mHeight, lEnc.mSource, mWidth, mHeight, lTarget,
                               SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
  if (lEnc.mScale == nullptr)
    return Fail("Image format not accepted by compressor!", QV_RESULT_UNEXPECTED_EXCEPTION, 0);
  return QV_RESULT_OK;
}

QvResult QvVideoCompressor::AddEncoded(const void* aFrame) {
  Encoded& lEnc = *mEncoded;
  if (av_frame_make_writable(lEnc.mFrame) < 0)
    return SetErrorInfo("Cannot compress image!", QV_RESULT_UNEXPECTED_EXCEPTION, __FILE__, __LINE__, ENOMEM);
  const uint8_t* lPlanes[4] = {static_cast<const uint8_t*>(aFrame), nullptr, nullptr, nullptr};
  const int lStrides[4] = {int(mWidth) * mBytesPerPixel, 0, 0, 0};
  sws_scale(lEnc.mScale, lPlanes, lStrides, 0, mHeight, lEnc.mFrame->data, lEnc.mFrame->linesize);
  lEnc.mFrame->pts = lEnc.mNext++;
  // A fixed quality scale is read from each frame, not from the encoder's settings.
  lEnc.mFrame->quality = lEnc.mCodec->global_quality;
  const int lSent = avcodec_send_frame(lEnc.mCodec, lEnc.mFrame);
  if ((lSent < 0 && !lEnc.Failed(lSent)) || !lEnc.Drain())
    return SetErrorInfo("Cannot compress image!", QV_RESULT_UNEXPECTED_EXCEPTION, __FILE__, __LINE__,
                        uint32_t(lEnc.mError));
  ++mFrameCount;
  return QV_RESULT_OK;
}

QvResult QvVideoCompressor::CloseEncoded() {
  std::unique_ptr<Encoded> lEnc = std::move(mEncoded);
  bool lDone = lEnc->mHeaderWritten;
  if (lDone) {
    const int lFlushed = avcodec_send_frame(lEnc->mCodec, nullptr);
    lDone = (lFlushed >= 0 || lEnc->Failed(lFlushed)) && lEnc->Drain();
    const int lTrailer = av_write_trailer(lEnc->mFormat);
    if (lTrailer < 0 && lDone) lDone = lEnc->Failed(lTrailer);
  }
  const int lClose = avio_closep(&lEnc->mFormat->pb);
  const bool lClosed = lClose >= 0;
  const int lError = lEnc->mError != 0 ? lEnc->mError : lClose < 0 ? AVUNERROR(lClose) : errno;
  lEnc.reset();
  // A movie whose end could not be written (a full disk) is removed rather than left unreadable.
  if (!lDone || !lClosed) unlink(mFileName.c_str());
  if (!lDone || !lClosed)
    return SetErrorInfo("Cannot write movie file!", QV_RESULT_FILE_ERROR, __FILE__, __LINE__,
                        uint32_t(lError));
  return QV_RESULT_OK;
}
