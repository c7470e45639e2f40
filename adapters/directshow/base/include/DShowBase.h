// A small source-filter framework: media types with their video-info format block, media samples, an
// allocator, a source filter with its output pins and lock, and a source-stream pin whose streaming
// thread fills samples until it is stopped. Written for the source filter of this kit: it holds what
// that filter builds on and nothing of a graph's other parts (the downstream side is a sink callback).
#pragma once

#include <qvp/visibility.h>

#include <qvp/com/base.h>
#include <qvp/com/interfaces.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QWidget;

namespace dsbase {

using qvp::com::CLSID;
using qvp::com::GUID;
using qvp::com::HRESULT;
using qvp::com::IID;
using REFERENCE_TIME = int64_t;  // 100-ns units

// "No more items" of an enumeration.
constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;

constexpr GUID MEDIATYPE_Video = qvp::com::MakeGuid("{73646976-0000-0010-8000-00AA00389B71}");
constexpr GUID MEDIASUBTYPE_RGB24 = qvp::com::MakeGuid("{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
constexpr GUID MEDIASUBTYPE_RGB32 = qvp::com::MakeGuid("{E436EB7E-524F-11CE-9F53-0020AF0BA770}");
constexpr GUID MEDIASUBTYPE_RGB565 = qvp::com::MakeGuid("{E436EB7B-524F-11CE-9F53-0020AF0BA770}");
constexpr GUID MEDIASUBTYPE_RGB8 = qvp::com::MakeGuid("{E436EB7A-524F-11CE-9F53-0020AF0BA770}");
constexpr GUID FORMAT_VideoInfo = qvp::com::MakeGuid("{05589F80-C356-11CE-BF01-00AA0055595A}");
// The video input device category of the class registry.
constexpr GUID CLSID_VideoInputDeviceCategory = qvp::com::MakeGuid("{860BB310-5D01-11D0-BD3B-00A0C911CE86}");
// The pin property set and the capture pin category it answers.
constexpr GUID AMPROPSETID_Pin = qvp::com::MakeGuid("{9B00F101-1567-11D1-B3F1-00AA003761C5}");
constexpr GUID PIN_CATEGORY_CAPTURE = qvp::com::MakeGuid("{FB6C4281-0353-11D1-905F-0000C0CC16BA}");
// The filter as the graph holds it, and the page list it offers.
constexpr IID IID_IBaseFilter = qvp::com::MakeGuid("{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
constexpr IID IID_ISpecifyPropertyPages = qvp::com::MakeGuid("{B196B28B-BAB4-101A-B69C-00AA00341D07}");
constexpr uint32_t AMPROPERTY_PIN_CATEGORY = 0;
constexpr uint32_t KSPROPERTY_SUPPORT_GET = 1;
constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_BITFIELDS = 3;

#pragma pack(push, 1)
struct BitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
#pragma pack(pop)
static_assert(sizeof(BitmapInfoHeader) == 40);

struct Rect {
  int32_t left, top, right, bottom;
};

// The video-info format block: the header, then room for a palette or the three bit masks (with the
// masks first when a palette follows them), padded to 8 bytes.
struct VideoInfo {
  Rect rcSource;
  Rect rcTarget;
  uint32_t dwBitRate;
  uint32_t dwBitErrorRate;
  REFERENCE_TIME AvgTimePerFrame;
  BitmapInfoHeader bmiHeader;
  union {
    uint32_t bmiColors[256];
    uint32_t dwBitMasks[3];
    struct {
      uint32_t dwBitMasks[3];
      uint32_t bmiColors[256];
    } TrueColorInfo;
  };
};
static_assert(sizeof(VideoInfo) == 1128);
static_assert(offsetof(VideoInfo, bmiHeader) == 48);

// Stride of a bitmap row: whole 32-bit words.
inline uint32_t BitmapStride(int32_t aWidth, uint32_t aBitCount) {
  return uint32_t((int64_t(aWidth) * aBitCount + 31) / 32 * 4);
}

class QV_INTERNAL MediaType {
 public:
  GUID majortype{};
  GUID subtype{};
  bool bFixedSizeSamples = true;
  bool bTemporalCompression = false;
  uint32_t lSampleSize = 1;
  GUID formattype{};
  std::vector<uint8_t> format;  // the format block

  // A zeroed format block of aSize bytes.
  uint8_t* AllocFormat(size_t aSize);
  // The block as video info; null when it is another type or too short.
  const VideoInfo* Video() const;
  VideoInfo* Video();
};

// One buffer of an allocator as the pin fills it.
class QV_INTERNAL MediaSample {
 public:
  explicit MediaSample(size_t aSize) : mData(aSize) {}
  uint8_t* GetPointer() { return mData.data(); }
  const uint8_t* GetPointer() const { return mData.data(); }
  uint32_t GetSize() const { return uint32_t(mData.size()); }
  uint32_t GetActualDataLength() const { return mActual; }
  HRESULT SetActualDataLength(uint32_t aLength);
  HRESULT SetTime(const REFERENCE_TIME* aStart, const REFERENCE_TIME* aStop);
  HRESULT GetTime(REFERENCE_TIME* aStart, REFERENCE_TIME* aStop) const;
  HRESULT SetSyncPoint(bool aSync);
  bool IsSyncPoint() const { return mSync; }

 private:
  std::vector<uint8_t> mData;
  uint32_t mActual = 0;
  REFERENCE_TIME mStart = 0, mStop = 0;
  bool mTimeSet = false;
  bool mSync = false;
};

struct AllocatorProperties {
  int32_t cBuffers = 0;
  int32_t cbBuffer = 0;
  int32_t cbAlign = 1;
  int32_t cbPrefix = 0;
};

// Buffer count and size as asked (at least one of each); samples handed out one at a time.
class QV_INTERNAL MemAllocator {
 public:
  HRESULT SetProperties(const AllocatorProperties& aRequest, AllocatorProperties* aActual);
  const AllocatorProperties& Properties() const { return mProperties; }
  // A sample of the agreed size, from the allocator's ring.
  MediaSample* GetBuffer();

 private:
  AllocatorProperties mProperties;
  std::vector<std::unique_ptr<MediaSample>> mSamples;
  size_t mNext = 0;
};

// The pin's own stream configuration and property set interfaces.
class IAMStreamConfig {
 public:
  static constexpr IID IID_ = qvp::com::MakeGuid("{C6E13340-30AC-11D0-A18C-00A0C9118956}");
  virtual ~IAMStreamConfig() = default;
  virtual HRESULT SetFormat(const MediaType* aType) = 0;
  virtual HRESULT GetFormat(MediaType** aType) = 0;
  virtual HRESULT GetNumberOfCapabilities(int32_t* aCount, int32_t* aSize) = 0;
  virtual HRESULT GetStreamCaps(int32_t aIndex, MediaType** aType, uint8_t* aCaps) = 0;
};

class IKsPropertySet {
 public:
  static constexpr IID IID_ = qvp::com::MakeGuid("{31EFAC30-515C-11D0-A9AA-00AA0061BE93}");
  virtual ~IKsPropertySet() = default;
  virtual HRESULT Set(const GUID& aSet, uint32_t aProperty, const void* aInstance, uint32_t aInstanceSize,
                      const void* aData, uint32_t aDataSize) = 0;
  virtual HRESULT Get(const GUID& aSet, uint32_t aProperty, const void* aInstance, uint32_t aInstanceSize,
                      void* aData, uint32_t aDataSize, uint32_t* aReturned) = 0;
  virtual HRESULT QuerySupported(const GUID& aSet, uint32_t aProperty, uint32_t* aSupport) = 0;
};

class SourceFilter;

// What stands downstream of an output pin: each filled sample is delivered to it (anything but S_OK
// ends the stream), and the end of a stream is reported with its result (S_OK when the sink ended it,
// a failure when the pin's filling failed).
struct SampleSink {
  std::function<HRESULT(int aPin, MediaSample& aSample)> mDeliver;
  std::function<void(int aPin, HRESULT aResult)> mEndOfStream;
};

// An output pin whose streaming thread fills samples from its allocator while the filter runs.
class QV_INTERNAL SourceStream {
 public:
  SourceStream(const char* aName, HRESULT* aResult, SourceFilter* aFilter);
  virtual ~SourceStream();
  SourceStream(const SourceStream&) = delete;
  SourceStream& operator=(const SourceStream&) = delete;

  const std::string& Name() const { return mName; }
  SourceFilter& Filter() const { return *mFilter; }

  virtual HRESULT GetMediaType(int aPosition, MediaType* aType) = 0;
  virtual HRESULT CheckMediaType(const MediaType* aType) = 0;
  // Accepts a type that CheckMediaType accepts and keeps it as the connection's.
  virtual HRESULT SetMediaType(const MediaType* aType);
  virtual HRESULT DecideBufferSize(MemAllocator* aAllocator, AllocatorProperties* aRequest) = 0;
  virtual HRESULT FillBuffer(MediaSample* aSample) = 0;
  virtual HRESULT OnThreadCreate() { return qvp::com::S_OK; }
  virtual HRESULT OnThreadDestroy() { return qvp::com::S_OK; }
  virtual HRESULT OnThreadStartPlay() { return qvp::com::S_OK; }

  // The connection: the type offered at position 0 that the pin accepts, or the one given, then the
  // allocator's buffers. False when there is no agreement.
  HRESULT Connect(const MediaType* aType = nullptr);
  bool IsConnected() const { return mConnected; }
  const MediaType& ConnectionType() const { return mMt; }
  MemAllocator& Allocator() { return mAllocator; }

  // Streaming thread: started by the filter's Run, stopped by its Stop.
  HRESULT StartStreaming(int aIndex, SampleSink* aSink);
  void StopStreaming();
  // Waits until the streaming thread has ended by itself or been stopped.
  void WaitForEnd();

 protected:
  MediaType mMt;

 private:
  void ThreadProc(int aIndex, SampleSink* aSink);

  std::string mName;
  SourceFilter* mFilter;
  MemAllocator mAllocator;
  bool mConnected = false;
  std::atomic<bool> mStop{false};
  std::thread mThread;
};

enum class FilterState { Stopped, Paused, Running };

// Objects of the framework alive in the process: a module can be unloaded when none is left.
QV_INTERNAL long LiveObjects();

// A counted object: deleted by its last Release. Derived classes add interfaces in QueryInterface.
class QV_INTERNAL CountedObject : public qvp::com::IUnknown {
 public:
  CountedObject();
  virtual ~CountedObject();
  CountedObject(const CountedObject&) = delete;
  CountedObject& operator=(const CountedObject&) = delete;
  HRESULT QueryInterface(const IID& aIid, void** aObject) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

 private:
  std::atomic<uint32_t> mRefs{0};
};

// A page list: the class identifiers of the property pages an object offers.
struct CAUUID {
  uint32_t cElems = 0;
  GUID* pElems = nullptr;  // task memory
};
class ISpecifyPropertyPages : public qvp::com::IUnknown {
 public:
  virtual HRESULT GetPages(CAUUID* aPages) = 0;
};

// A property page as its site drives it: the objects it edits, its window inside a parent (made and
// deleted by the page), applying its changes.
class IPropertyPage : public qvp::com::IUnknown {
 public:
  static constexpr IID IID_ = qvp::com::MakeGuid("{B196B28D-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT SetObjects(uint32_t aCount, qvp::com::IUnknown** aObjects) = 0;
  virtual HRESULT Activate(QWidget* aParent) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual QWidget* PageWindow() = 0;
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;
};

// A filter of output pins only; IID_IBaseFilter gives the filter itself.
class QV_INTERNAL SourceFilter : public CountedObject {
 public:
  explicit SourceFilter(const CLSID& aClsid) : mClsid(aClsid) {}
  ~SourceFilter() override;
  HRESULT QueryInterface(const IID& aIid, void** aObject) override;

  const CLSID& GetClassID() const { return mClsid; }
  std::recursive_mutex& StateLock() { return mStateLock; }
  int GetPinCount() const { return int(mPins.size()); }
  SourceStream* GetPin(int aIndex) const;
  FilterState State() const { return mState; }

  // Connected pins start streaming into aSink on Run; Stop ends their threads.
  HRESULT Pause();
  HRESULT Run(SampleSink* aSink);
  HRESULT Stop();
  // Waits until every streaming pin has ended.
  void WaitForPins();

 protected:
  // The pins belong to the derived filter; it adds them at construction.
  void AddPin(SourceStream* aPin) { mPins.push_back(aPin); }
  void ForgetPins() { mPins.clear(); }

 private:
  CLSID mClsid;
  std::recursive_mutex mStateLock;
  std::vector<SourceStream*> mPins;
  FilterState mState = FilterState::Stopped;
};

// The class-factory template table of a module and the registration of its classes.
struct FactoryTemplate {
  const char* mName;
  CLSID mClsid;
  // Makes the object (not yet counted); *aResult says why when it fails (the object, if any, is
  // then released).
  CountedObject* (*mCreate)(HRESULT* aResult);
  bool mHasSetup;  // a filter set-up record: registered with the filter mapper
  uint32_t mMerit;
};

// The class object of aClsid from the table (CLASS_E_CLASSNOTAVAILABLE for another class).
QV_INTERNAL HRESULT GetClassObject(const FactoryTemplate* aTemplates, int aCount, const CLSID& aClsid,
                                   const IID& aIid, void** aObject);

// Registers (aRegister true) or removes the classes of aTemplates as served by aModulePath.
QV_INTERNAL HRESULT RegisterServerClasses(const FactoryTemplate* aTemplates, int aCount,
                                          const std::string& aModulePath, bool aRegister);
// The filter mapper's entry for a filter in a category: "CLSID\{category}\Instance\{class}" with its
// friendly name, class and merit.
QV_INTERNAL HRESULT RegisterFilterInCategory(const GUID& aCategory, const CLSID& aClsid, const char* aName,
                                             uint32_t aMerit);
QV_INTERNAL HRESULT UnregisterFilterInCategory(const GUID& aCategory, const CLSID& aClsid);
struct CategoryFilter {
  CLSID mClsid{};
  std::string mFriendlyName;
  uint32_t mMerit = 0;
};
// The filters registered in a category.
QV_INTERNAL std::vector<CategoryFilter> FiltersInCategory(const GUID& aCategory);

}  // namespace dsbase
