// The source filter and its output pins.
#pragma once

#include <qvp/visibility.h>

#include <memory>
#include <mutex>
#include <vector>

#include "CameraHost.h"
#include "DShowBase.h"
#include "QvChannel.h"

using HRESULT = qvp::com::HRESULT;

class CorvelSourceFilter;

// One output pin, serving one channel of the device. The filter creates and owns it, and the pin
// reaches the host through that filter rather than keeping a share of its own.
class QV_INTERNAL CorvelSourcePin : public dsbase::SourceStream,
                                    public dsbase::IAMStreamConfig,
                                    public dsbase::IKsPropertySet {
 public:
  // In units of 100 ns, so 400000 is 40 ms. The media type's frame time and the sample stamps both
  // use it and so agree.
  static constexpr dsbase::REFERENCE_TIME kFramePeriod = 400000;  // 25 frames a second

  CorvelSourcePin(HRESULT* aResult, CorvelSourceFilter* aFilter, uint32_t aChannel);

  HRESULT GetMediaType(int aPosition, dsbase::MediaType* aType) override;
  HRESULT CheckMediaType(const dsbase::MediaType* aType) override;
  HRESULT SetMediaType(const dsbase::MediaType* aType) override;
  HRESULT DecideBufferSize(dsbase::MemAllocator* aAllocator, dsbase::AllocatorProperties* aRequest) override;
  HRESULT FillBuffer(dsbase::MediaSample* aSample) override;

  // Stream configuration.
  HRESULT SetFormat(const dsbase::MediaType* aType) override;
  HRESULT GetFormat(dsbase::MediaType** aType) override;
  HRESULT GetNumberOfCapabilities(int32_t* aCount, int32_t* aSize) override;
  HRESULT GetStreamCaps(int32_t aIndex, dsbase::MediaType** aType, uint8_t* aCaps) override;
  // Pin properties.
  HRESULT Set(const dsbase::GUID& aSet, uint32_t aProperty, const void* aInstance, uint32_t aInstanceSize,
              const void* aData, uint32_t aDataSize) override;
  HRESULT Get(const dsbase::GUID& aSet, uint32_t aProperty, const void* aInstance, uint32_t aInstanceSize,
              void* aData, uint32_t aDataSize, uint32_t* aReturned) override;
  HRESULT QuerySupported(const dsbase::GUID& aSet, uint32_t aProperty, uint32_t* aSupport) override;

  const QvChannel& Channel() const { return mChannel; }
  uint32_t FrameCount() const { return mFrameCount; }

  // A video-info type of the host's size at aBits bits (1, 4, 8, 16, 24 or 32).
  static HRESULT BuildMediaType(const CameraHost& aHost, uint16_t aBits, dsbase::MediaType* aType);

 private:
  // A plain reference is enough, since the filter destroys its pins in its own destructor.
  CorvelSourceFilter& mOwner;
  QvChannel mChannel;
  // Samples filled since the pin was made. It moves on only after a successful grab, and
  // FillBuffer derives the next start time from it.
  uint32_t mFrameCount = 0;
  // Held by FillBuffer for the whole of a sample, grab included.
  std::mutex mSampleLock;
};

// Holds a share of the host and owns the pins. If the host cannot be made or connected, the
// constructor leaves the filter without pins and reports through its result argument.
class QV_INTERNAL CorvelSourceFilter : public dsbase::SourceFilter, public dsbase::ISpecifyPropertyPages {
 public:
  // The class factory's creation function.
  static dsbase::CountedObject* CreateInstance(HRESULT* aResult);

  explicit CorvelSourceFilter(HRESULT* aResult);
  ~CorvelSourceFilter() override;

  HRESULT QueryInterface(const dsbase::IID& aIid, void** aObject) override;
  // Both bases declare AddRef and Release. Forwarding them to SourceFilter keeps a single count
  // whichever interface a caller holds.
  uint32_t AddRef() override { return dsbase::SourceFilter::AddRef(); }
  uint32_t Release() override { return dsbase::SourceFilter::Release(); }
  HRESULT GetPages(dsbase::CAUUID* aPages) override;

  // The pointer is lent, not shared: it is good only while the filter lives, and null if the host
  // could not be made.
  SourceCameraHost* Host() const { return mHost.get(); }
  CorvelSourcePin* Pin(int aIndex) const;

 private:
  std::shared_ptr<SourceCameraHost> mHost;
  std::vector<std::unique_ptr<CorvelSourcePin>> mPins;
};
