/*
 * Serves the grabber's channels as uncompressed RGB video, through a filter with one capture pin
 * per channel. The filter's constructor takes the shared host, connects it where needed and makes
 * the pins, which then reach the host through the filter. On connection a pin offers types of the
 * host's size, checks the chosen one, passes its depth to the host and sizes the buffers from it.
 * While streaming, each FillBuffer call has the host write one frame into the sample and stamps it
 * from a frame counter. Offering and setting types and sizing buffers take the filter's state
 * lock, while FillBuffer takes the pin's own.
 */
#include "CorvelSource.h"

#include <cstring>

#include <qvp/com/error_info.h>
#include <qvp/com/registry.h>
#include <qvp/module_path.h>

#include "CorvelDShow.h"
#include "QvDevice.h"

using dsbase::MediaType;
using dsbase::VideoInfo;
using qvp::com::E_FAIL;
using qvp::com::E_INVALIDARG;
using qvp::com::E_NOTIMPL;
using qvp::com::E_OUTOFMEMORY;
using qvp::com::E_POINTER;
using qvp::com::E_UNEXPECTED;
using qvp::com::HRESULT_FROM_WIN32;
using qvp::com::S_OK;

namespace {

// Get and QuerySupported answer with these two codes, so a caller can tell an unknown property set
// from an unknown property in the known set.
constexpr HRESULT kPropertySetNotFound = HRESULT_FROM_WIN32(1170);  // ERROR_SET_NOT_FOUND
constexpr HRESULT kPropertyNotFound = HRESULT_FROM_WIN32(1168);     // ERROR_NOT_FOUND

// Depths without a case, such as 1 and 4, get the empty sNone. It is static because the function
// returns a reference.
const dsbase::GUID& SubtypeFor(uint16_t aBits) {
  static const dsbase::GUID sNone{};
  switch (aBits) {
    case 32:
      return dsbase::MEDIASUBTYPE_RGB32;
    case 24:
      return dsbase::MEDIASUBTYPE_RGB24;
    case 16:
      return dsbase::MEDIASUBTYPE_RGB565;
    case 8:
      return dsbase::MEDIASUBTYPE_RGB8;
    default:
      return sNone;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// CorvelSourcePin

CorvelSourcePin::CorvelSourcePin(HRESULT* aResult, CorvelSourceFilter* aFilter, uint32_t aChannel)
    : dsbase::SourceStream("Output", aResult, aFilter), mOwner(*aFilter), mChannel(aChannel, QvString("")) {}

// Works from the host and aBits alone, so the result does not depend on a pin or its connection.
// The old content of *aType is replaced as a whole.
HRESULT CorvelSourcePin::BuildMediaType(const CameraHost& aHost, uint16_t aBits, MediaType* aType) {
  if (aType == nullptr) return E_POINTER;
  *aType = MediaType();
  aType->majortype = dsbase::MEDIATYPE_Video;
  aType->subtype = SubtypeFor(aBits);
  aType->formattype = dsbase::FORMAT_VideoInfo;
  auto* lInfo = reinterpret_cast<VideoInfo*>(aType->AllocFormat(sizeof(VideoInfo)));
  lInfo->AvgTimePerFrame = kFramePeriod;
  dsbase::BitmapInfoHeader& lHeader = lInfo->bmiHeader;
  lHeader.biSize = sizeof(dsbase::BitmapInfoHeader);
  lHeader.biWidth = aHost.Width();
  lHeader.biHeight = aHost.Height();
  lHeader.biPlanes = 1;
  lHeader.biBitCount = aBits;
  lHeader.biCompression = dsbase::BI_RGB;
  // With BI_BITFIELDS the masks say where the colours lie in a pixel: five bits of red at the top,
  // then six of green and five of blue.
  if (aBits == 16) {
    lHeader.biCompression = dsbase::BI_BITFIELDS;
    lInfo->dwBitMasks[0] = 0xF800;
    lInfo->dwBitMasks[1] = 0x07E0;
    lInfo->dwBitMasks[2] = 0x001F;
  } else if (aBits <= 8) {
    // The grey palette stands for the system's.
    lHeader.biClrUsed = 1u << aBits;
    // Spreads the entries evenly from black to white. At 4 bits there are 16 of them, so entry 1
    // is 1 * 255 / 15 = 17, stored as 0x111111, and entry 15 is 0xFFFFFF.
    for (uint32_t i = 0; i < lHeader.biClrUsed; ++i) {
      const uint32_t lGrey = i * 255 / (lHeader.biClrUsed - 1);
      lInfo->bmiColors[i] = lGrey | lGrey << 8 | lGrey << 16;
    }
  }
  // A negative bitmap height marks top-down rows, so -480 still means 480 rows. Left negative, it
  // would become a huge number in the cast to uint32_t below.
  const int32_t lRows = lHeader.biHeight < 0 ? -lHeader.biHeight : lHeader.biHeight;
  lHeader.biSizeImage = dsbase::BitmapStride(lHeader.biWidth, aBits) * uint32_t(lRows);
  aType->bTemporalCompression = false;
  aType->bFixedSizeSamples = true;
  aType->lSampleSize = lHeader.biSizeImage;
  return S_OK;
}

// Position 0 is the 32-bit type and position 1 the 24-bit one; later positions end the list with a
// success code. The host is checked first, so without one position 2 also gives E_INVALIDARG.
HRESULT CorvelSourcePin::GetMediaType(int aPosition, MediaType* aType) {
  std::lock_guard<std::recursive_mutex> lLock(Filter().StateLock());
  if (aType == nullptr) return E_POINTER;
  SourceCameraHost* lHost = mOwner.Host();
  if (aPosition < 0 || lHost == nullptr) return E_INVALIDARG;
  if (aPosition > 1) return dsbase::VFW_S_NO_MORE_ITEMS;
  return BuildMediaType(*lHost, aPosition == 0 ? 32 : 24, aType);
}

// The subtype sets the depth that the header must then agree with: an RGB24 type with a biBitCount
// of 32 is refused. Heights are compared with their sign, so 480 does not match a host height of
// -480.
HRESULT CorvelSourcePin::CheckMediaType(const MediaType* aType) {
  if (aType == nullptr) return E_POINTER;
  SourceCameraHost* lHost = mOwner.Host();
  if (lHost == nullptr) return E_INVALIDARG;
  if (aType->majortype != dsbase::MEDIATYPE_Video || !aType->bFixedSizeSamples) return E_INVALIDARG;
  uint16_t lBits = 0;
  if (aType->subtype == dsbase::MEDIASUBTYPE_RGB32) {
    lBits = 32;
  } else if (aType->subtype == dsbase::MEDIASUBTYPE_RGB24) {
    lBits = 24;
  } else {
    return E_INVALIDARG;
  }
  const VideoInfo* lInfo = aType->Video();
  if (lInfo == nullptr) return E_INVALIDARG;
  const dsbase::BitmapInfoHeader& lHeader = lInfo->bmiHeader;
  // Every sample is written as the host's image: a type of another size would not hold it. So the check
  // holds from the first connection on, before any type has been offered, not only once one has.
  if (lHeader.biWidth != lHost->Width() || lHeader.biHeight != lHost->Height() || lHeader.biBitCount != lBits)
    return E_INVALIDARG;
  return S_OK;
}

HRESULT CorvelSourcePin::SetMediaType(const MediaType* aType) {
  std::lock_guard<std::recursive_mutex> lLock(Filter().StateLock());
  const HRESULT lResult = dsbase::SourceStream::SetMediaType(aType);
  // Only an exact S_OK goes on to the host; other success codes of the base are handed back like
  // errors.
  if (lResult != S_OK) return lResult;
  const VideoInfo* lInfo = aType->Video();
  const uint16_t lBits = lInfo->bmiHeader.biBitCount;
  if (lBits != 24 && lBits != 32) return E_INVALIDARG;
  // The host writes the frames, so it has to know the agreed depth before FillBuffer runs. All
  // pins of the filter use this one host.
  mOwner.Host()->SetBitDepth(lBits);
  return S_OK;
}

HRESULT CorvelSourcePin::DecideBufferSize(dsbase::MemAllocator* aAllocator,
                                          dsbase::AllocatorProperties* aRequest) {
  if (aAllocator == nullptr || aRequest == nullptr) return E_POINTER;
  std::lock_guard<std::recursive_mutex> lLock(Filter().StateLock());
  const VideoInfo* lInfo = mMt.Video();
  if (lInfo == nullptr) return E_UNEXPECTED;
  // A buffer count asked for by the other side is kept; only a request of zero becomes 2. The size
  // is set in either case, from the pin's current type.
  if (aRequest->cBuffers == 0) aRequest->cBuffers = 2;
  aRequest->cbBuffer = int32_t(lInfo->bmiHeader.biSizeImage);
  dsbase::AllocatorProperties lActual;
  const HRESULT lResult = aAllocator->SetProperties(*aRequest, &lActual);
  if (lResult < 0) return lResult;
  // The allocator may settle for less than was asked. If a frame needs 1228800 bytes and the
  // allocator grants 1000000, the frame would not fit, so the call fails.
  return lActual.cbBuffer < aRequest->cbBuffer ? E_FAIL : S_OK;
}

HRESULT CorvelSourcePin::FillBuffer(dsbase::MediaSample* aSample) {
  if (aSample == nullptr) return E_POINTER;
  // Keeps the grab, the time stamp and the counter step of one sample together.
  std::lock_guard<std::mutex> lLock(mSampleLock);
  SourceCameraHost* lHost = mOwner.Host();
  // A failed grab ends the stream with its error; the counter stays, so time goes on at the next run.
  if (lHost == nullptr || !lHost->FillFrame(aSample->GetPointer(), aSample->GetSize(), mChannel))
    return E_FAIL;
  // Times follow from the count, not from a clock, in units of 100 ns. Sample 0 runs from 0 to
  // 400000, and sample 25 starts at 10000000, one second in.
  dsbase::REFERENCE_TIME lStart = dsbase::REFERENCE_TIME(mFrameCount) * kFramePeriod;
  dsbase::REFERENCE_TIME lStop = lStart + kFramePeriod;
  aSample->SetTime(&lStart, &lStop);
  // Each frame is a complete uncompressed image, so a receiver can start at any of them.
  aSample->SetSyncPoint(true);
  ++mFrameCount;
  return S_OK;
}

// The pin takes no format through this interface. GetNumberOfCapabilities reports a count of zero
// to match, which leaves GetStreamCaps no index to serve.
HRESULT CorvelSourcePin::SetFormat(const MediaType*) { return E_NOTIMPL; }

HRESULT CorvelSourcePin::GetFormat(MediaType** aType) {
  if (aType == nullptr) return E_POINTER;
  *aType = nullptr;
  return E_UNEXPECTED;
}

HRESULT CorvelSourcePin::GetNumberOfCapabilities(int32_t* aCount, int32_t* aSize) {
  if (aCount == nullptr || aSize == nullptr) return E_POINTER;
  *aCount = 0;
  *aSize = 0;
  return S_OK;
}

HRESULT CorvelSourcePin::GetStreamCaps(int32_t, MediaType**, uint8_t*) { return E_NOTIMPL; }

HRESULT CorvelSourcePin::Set(const dsbase::GUID&, uint32_t, const void*, uint32_t, const void*, uint32_t) {
  return E_NOTIMPL;
}

HRESULT CorvelSourcePin::Get(const dsbase::GUID& aSet, uint32_t aProperty, const void*, uint32_t, void* aData,
                             uint32_t aDataSize, uint32_t* aReturned) {
  if (aSet != dsbase::AMPROPSETID_Pin) return kPropertySetNotFound;
  if (aProperty != dsbase::AMPROPERTY_PIN_CATEGORY) return kPropertyNotFound;
  if (aData == nullptr && aReturned == nullptr) return E_POINTER;
  // The size is reported before the buffer is checked. A caller may pass a null aData just to ask
  // for it, and one whose buffer is too small still learns the size it needs.
  if (aReturned != nullptr) *aReturned = sizeof(dsbase::GUID);
  if (aData == nullptr) return S_OK;
  if (aDataSize < sizeof(dsbase::GUID)) return E_UNEXPECTED;
  memcpy(aData, &dsbase::PIN_CATEGORY_CAPTURE, sizeof(dsbase::GUID));
  return S_OK;
}

HRESULT CorvelSourcePin::QuerySupported(const dsbase::GUID& aSet, uint32_t aProperty, uint32_t* aSupport) {
  if (aSet != dsbase::AMPROPSETID_Pin) return kPropertySetNotFound;
  if (aProperty != dsbase::AMPROPERTY_PIN_CATEGORY) return kPropertyNotFound;
  // Read access only, in line with Set, which refuses everything. With a null aSupport the return
  // code alone is the answer.
  if (aSupport != nullptr) *aSupport = dsbase::KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// CorvelSourceFilter

dsbase::CountedObject* CorvelSourceFilter::CreateInstance(HRESULT* aResult) {
  // The constructor reports failure through *aResult while the object still comes back, so the
  // caller has to look at the result even when the pointer is not null.
  auto* lFilter = new (std::nothrow) CorvelSourceFilter(aResult);
  if (lFilter == nullptr) *aResult = E_OUTOFMEMORY;
  return static_cast<dsbase::SourceFilter*>(lFilter);
}

CorvelSourceFilter::CorvelSourceFilter(HRESULT* aResult) : dsbase::SourceFilter(CLSID_CorvelSourceFilter) {
  bool lMade = false;
  try {
    mHost = AcquireHost(&lMade);
  } catch (const std::bad_alloc&) {
    *aResult = E_OUTOFMEMORY;
    return;
  }
  // A host that was made now, or one whose connection failed before, connects; a connected one is
  // shared as it is.
  if ((lMade || !mHost->HasCamera()) && !mHost->Connect(nullptr, mHost->ConfigPath())) {
    // The reason goes to the caller as the thread's error record.
    qvp::com::SetErrorRecord(CLSID_CorvelSourceFilter, "CorvelDShow", mHost->ErrorText().c_str());
    *aResult = E_FAIL;
    return;
  }
  // Starts at zero, so a count that is not filled in gives a filter without pins.
  uint16_t lChannels = 0;
  mHost->Grabber().GetDevice().GetParameter(device_parameter::CHANNEL_COUNT, lChannels);
  for (uint32_t i = 0; i < lChannels; ++i) {
    auto lPin = std::unique_ptr<CorvelSourcePin>(new (std::nothrow) CorvelSourcePin(aResult, this, i));
    if (lPin == nullptr) {
      *aResult = E_OUTOFMEMORY;
      return;
    }
    // The base gets a plain pointer while mPins keeps ownership. Pins are added in channel order,
    // so Pin(1) serves channel 1.
    AddPin(lPin.get());
    mPins.push_back(std::move(lPin));
  }
}

CorvelSourceFilter::~CorvelSourceFilter() {
  // Streaming ends first, while the pins and the host still exist. The base then lets go of its
  // plain pointers before clear() destroys the pins behind them.
  Stop();
  ForgetPins();
  mPins.clear();
  // The last filter's release deletes the host, which writes the settings file.
  mHost.reset();
}

HRESULT CorvelSourceFilter::QueryInterface(const dsbase::IID& aIid, void** aObject) {
  if (aObject != nullptr && aIid == dsbase::IID_ISpecifyPropertyPages) {
    *aObject = static_cast<dsbase::ISpecifyPropertyPages*>(this);
    AddRef();
    return S_OK;
  }
  return dsbase::SourceFilter::QueryInterface(aIid, aObject);
}

// The array is allocated with CoTaskMemAlloc because the caller frees it, by the COM rule for
// returned memory. cElems is written only once the array exists.
HRESULT CorvelSourceFilter::GetPages(dsbase::CAUUID* aPages) {
  if (aPages == nullptr) return E_POINTER;
  aPages->pElems = static_cast<dsbase::GUID*>(qvp::com::CoTaskMemAlloc(sizeof(dsbase::GUID)));
  if (aPages->pElems == nullptr) return E_OUTOFMEMORY;
  aPages->cElems = 1;
  aPages->pElems[0] = CLSID_CorvelSourcePropertyPage;
  return S_OK;
}

CorvelSourcePin* CorvelSourceFilter::Pin(int aIndex) const {
  return aIndex >= 0 && aIndex < int(mPins.size()) ? mPins[size_t(aIndex)].get() : nullptr;
}
