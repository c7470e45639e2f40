/*
 * Carries samples from each output pin's own thread to a sink callback, and supplies the reference
 * counting, class factory and registry entries through which a module serves its classes. A pin
 * must be connected while the filter is stopped: that settles its media type and lets it size its
 * allocator. Run then starts a thread per connected pin, which loops over GetBuffer, FillBuffer
 * and the sink's mDeliver until one of them ends it or mStop is set. Pause, Run and Stop change
 * the state under the filter's recursive lock, while the streaming loop takes no lock itself and
 * watches the pin's atomic mStop.
 */
#include "DShowBase.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include <qvp/com/registry.h>

namespace dsbase {

using qvp::com::E_FAIL;
using qvp::com::E_INVALIDARG;
using qvp::com::E_POINTER;
using qvp::com::E_UNEXPECTED;
using qvp::com::S_FALSE;
using qvp::com::S_OK;

using qvp::com::CLASS_E_CLASSNOTAVAILABLE;
using qvp::com::CLASS_E_NOAGGREGATION;
using qvp::com::E_NOINTERFACE;
using qvp::com::E_OUTOFMEMORY;

// ---------------------------------------------------------------------------------------------------
// Counted objects and the class factory

namespace {
// Counts counted objects, class factories and server locks together, so any one of them keeps
// LiveObjects above zero.
std::atomic<long> gLiveObjects{0};
}  // namespace

long LiveObjects() { return gLiveObjects.load(); }

CountedObject::CountedObject() { ++gLiveObjects; }
CountedObject::~CountedObject() { --gLiveObjects; }

HRESULT CountedObject::QueryInterface(const IID& aIid, void** aObject) {
  if (aObject == nullptr) return E_POINTER;
  if (aIid == qvp::com::IID_IUnknown) {
    *aObject = static_cast<qvp::com::IUnknown*>(this);
    AddRef();
    return S_OK;
  }
  *aObject = nullptr;
  return E_NOINTERFACE;
}

// The count starts at 0, so whoever makes an object takes a reference before passing it through
// QueryInterface and Release.
uint32_t CountedObject::AddRef() { return ++mRefs; }

uint32_t CountedObject::Release() {
  // The result of the decrement is kept in a local: of two threads releasing at once just one sees
  // 0, and the member is gone after the delete.
  const uint32_t lLeft = --mRefs;
  if (lLeft == 0) delete this;
  return lLeft;
}

namespace {

class ClassFactory final : public qvp::com::IClassFactory {
 public:
  explicit ClassFactory(const FactoryTemplate& aTemplate) : mTemplate(aTemplate) { ++gLiveObjects; }
  ~ClassFactory() { --gLiveObjects; }
  HRESULT QueryInterface(const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    if (aIid == qvp::com::IID_IUnknown || aIid == qvp::com::IID_IClassFactory) {
      *aObject = static_cast<qvp::com::IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *aObject = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++mRefs; }
  uint32_t Release() override {
    const uint32_t lLeft = --mRefs;
    if (lLeft == 0) delete this;
    return lLeft;
  }
  HRESULT CreateInstance(qvp::com::IUnknown* aOuter, const IID& aIid, void** aObject) override {
    if (aObject == nullptr) return E_POINTER;
    *aObject = nullptr;
    if (aOuter != nullptr) return CLASS_E_NOAGGREGATION;
    HRESULT lResult = S_OK;
    CountedObject* lObject = mTemplate.mCreate(&lResult);
    // A creator that returns null without setting a failure is reported as out of memory, so the
    // caller never gets success with a null object.
    if (lObject == nullptr) return lResult < 0 ? lResult : E_OUTOFMEMORY;
    // This temporary reference lets Release clean up on every path: with a plain counted object
    // the count goes 1, 2, 1 when the interface is found, and 1, 0 (deleted) when it is refused or
    // creation failed.
    lObject->AddRef();
    if (lResult >= 0) lResult = lObject->QueryInterface(aIid, aObject);
    lObject->Release();
    return lResult;
  }
  HRESULT LockServer(int32_t aLock) override {
    // A lock counts as one live object, so each call with a nonzero aLock needs a matching call
    // with zero.
    aLock != 0 ? ++gLiveObjects : --gLiveObjects;
    return S_OK;
  }

 private:
  // Refers to the table entry without copying it, so the template table must outlive the factory.
  const FactoryTemplate& mTemplate;
  std::atomic<uint32_t> mRefs{0};
};

}  // namespace

HRESULT GetClassObject(const FactoryTemplate* aTemplates, int aCount, const CLSID& aClsid, const IID& aIid,
                       void** aObject) {
  if (aObject == nullptr) return E_POINTER;
  *aObject = nullptr;
  for (int i = 0; i < aCount; ++i) {
    if (aTemplates[i].mClsid != aClsid) continue;
    auto* lFactory = new (std::nothrow) ClassFactory(aTemplates[i]);
    if (lFactory == nullptr) return E_OUTOFMEMORY;
    lFactory->AddRef();
    const HRESULT lResult = lFactory->QueryInterface(aIid, aObject);
    // Drops the temporary reference; a factory that refused aIid is deleted here.
    lFactory->Release();
    return lResult;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// ---------------------------------------------------------------------------------------------------
// MediaType, MediaSample, MemAllocator

uint8_t* MediaType::AllocFormat(size_t aSize) {
  // An existing block is overwritten with zeros too, and pointers taken from it earlier may dangle
  // once the vector reallocates.
  format.assign(aSize, 0);
  return format.data();
}

const VideoInfo* MediaType::Video() const {
  // The least size is 88 bytes (48 before bmiHeader plus its 40), so a block without palette or
  // masks passes. Check format.size() before touching the union, as the whole structure takes
  // 1128.
  if (formattype != FORMAT_VideoInfo || format.size() < offsetof(VideoInfo, bmiColors)) return nullptr;
  return reinterpret_cast<const VideoInfo*>(format.data());
}

VideoInfo* MediaType::Video() { return const_cast<VideoInfo*>(static_cast<const MediaType*>(this)->Video()); }

HRESULT MediaSample::SetActualDataLength(uint32_t aLength) {
  if (aLength > mData.size()) return E_INVALIDARG;
  mActual = aLength;
  return S_OK;
}

HRESULT MediaSample::SetTime(const REFERENCE_TIME* aStart, const REFERENCE_TIME* aStop) {
  mTimeSet = aStart != nullptr;
  mStart = aStart != nullptr ? *aStart : 0;
  // Without a stop time the sample lasts one unit: a start of 400000 gives a stop of 400001.
  // Without a start time the sample counts as unstamped, whatever aStop says.
  mStop = aStop != nullptr ? *aStop : mStart + 1;
  return S_OK;
}

HRESULT MediaSample::GetTime(REFERENCE_TIME* aStart, REFERENCE_TIME* aStop) const {
  if (aStart == nullptr || aStop == nullptr) return E_POINTER;
  if (!mTimeSet) return 0x80040249;  // no time stamp set
  *aStart = mStart;
  *aStop = mStop;
  return S_OK;
}

HRESULT MediaSample::SetSyncPoint(bool aSync) {
  mSync = aSync;
  return S_OK;
}

HRESULT MemAllocator::SetProperties(const AllocatorProperties& aRequest, AllocatorProperties* aActual) {
  if (aActual == nullptr) return E_POINTER;
  if (aRequest.cBuffers < 0 || aRequest.cbBuffer < 0) return E_INVALIDARG;
  mProperties = aRequest;
  if (mProperties.cBuffers == 0) mProperties.cBuffers = 1;
  if (mProperties.cbBuffer == 0) mProperties.cbBuffer = 1;
  // Replaces the samples, so pointers from earlier GetBuffer calls die here; no streaming thread
  // may be holding one.
  mSamples.clear();
  for (int32_t i = 0; i < mProperties.cBuffers; ++i)
    mSamples.push_back(std::make_unique<MediaSample>(size_t(mProperties.cbBuffer)));
  mNext = 0;
  *aActual = mProperties;
  return S_OK;
}

MediaSample* MemAllocator::GetBuffer() {
  if (mSamples.empty()) return nullptr;
  MediaSample* lSample = mSamples[mNext].get();
  // With three buffers the order is 0, 1, 2, 0. Nothing tracks whether a sample is still in use,
  // so a sink copies what it needs for longer than the delivery.
  mNext = (mNext + 1) % mSamples.size();
  // Clears what the previous round left: the length is the full buffer again, so a pin that fills
  // less must set it.
  lSample->SetActualDataLength(lSample->GetSize());
  lSample->SetSyncPoint(false);
  lSample->SetTime(nullptr, nullptr);
  return lSample;
}

// ---------------------------------------------------------------------------------------------------
// SourceStream

SourceStream::SourceStream(const char* aName, HRESULT* aResult, SourceFilter* aFilter)
    : mName(aName != nullptr ? aName : ""), mFilter(aFilter) {
  if (aResult != nullptr && aFilter == nullptr) *aResult = E_POINTER;
}

SourceStream::~SourceStream() { StopStreaming(); }

HRESULT SourceStream::SetMediaType(const MediaType* aType) {
  if (aType == nullptr) return E_POINTER;
  const HRESULT lResult = CheckMediaType(aType);
  // Success codes other than S_OK also mean refusal; they become a failure so that callers testing
  // for a negative result notice.
  if (lResult != S_OK) return lResult < 0 ? lResult : E_INVALIDARG;
  mMt = *aType;
  return S_OK;
}

HRESULT SourceStream::Connect(const MediaType* aType) {
  std::lock_guard<std::recursive_mutex> lLock(mFilter->StateLock());
  if (mFilter->State() != FilterState::Stopped) return 0x80040224;  // not stopped
  // Cleared first, so an attempt that fails leaves the pin unconnected and Run passes over it,
  // even if mMt already holds the new type.
  mConnected = false;
  MediaType lType;
  HRESULT lResult = S_OK;
  if (aType != nullptr) {
    lType = *aType;
  } else {
    lResult = GetMediaType(0, &lType);
    if (lResult != S_OK) return lResult < 0 ? lResult : E_FAIL;
  }
  // SetMediaType is virtual, so checking here keeps the rule even for an override that does not
  // check.
  lResult = CheckMediaType(&lType);
  if (lResult != S_OK) return lResult < 0 ? lResult : E_INVALIDARG;
  lResult = SetMediaType(&lType);
  if (lResult != S_OK) return lResult;
  AllocatorProperties lRequest;
  lResult = DecideBufferSize(&mAllocator, &lRequest);
  if (lResult != S_OK) return lResult;
  mConnected = true;
  return S_OK;
}

HRESULT SourceStream::StartStreaming(int aIndex, SampleSink* aSink) {
  // S_FALSE is not negative, so Run carries on with the other pins.
  if (!mConnected) return S_FALSE;
  // A thread that ended by itself is still joinable, and assigning over a joinable std::thread
  // would terminate the process.
  if (mThread.joinable()) mThread.join();
  mStop = false;
  // Runs on the caller's thread before the streaming thread exists, whereas OnThreadDestroy runs
  // on the streaming thread. After a failure here no thread starts and OnThreadDestroy is not
  // called.
  const HRESULT lResult = OnThreadCreate();
  if (lResult < 0) return lResult;
  mThread = std::thread([this, aIndex, aSink] { ThreadProc(aIndex, aSink); });
  return S_OK;
}

void SourceStream::ThreadProc(int aIndex, SampleSink* aSink) {
  HRESULT lResult = OnThreadStartPlay();
  // A failure of OnThreadStartPlay skips the loop but still reaches OnThreadDestroy and the
  // end-of-stream report.
  while (lResult >= 0 && !mStop) {
    MediaSample* lSample = mAllocator.GetBuffer();
    if (lSample == nullptr) {
      lResult = E_UNEXPECTED;
      break;
    }
    lResult = FillBuffer(lSample);
    if (lResult != S_OK) break;  // S_FALSE: the end of the stream; a failure: the stream's error
    if (aSink != nullptr && aSink->mDeliver) {
      if (aSink->mDeliver(aIndex, *lSample) != S_OK) {
        lResult = S_OK;
        break;
      }
    }
  }
  OnThreadDestroy();
  // A requested stop hides a failure, so a fill that was cut short by stopping is reported as a
  // normal end.
  if (lResult == S_FALSE || mStop) lResult = S_OK;
  if (aSink != nullptr && aSink->mEndOfStream) aSink->mEndOfStream(aIndex, lResult);
}

void SourceStream::StopStreaming() {
  mStop = true;
  // A thread cannot join itself, so a call from the streaming thread only sets the flag. Other
  // callers wait for the current FillBuffer and delivery to return, as mStop is looked at once per
  // sample.
  if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
}

void SourceStream::WaitForEnd() {
  if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id()) mThread.join();
}

// ---------------------------------------------------------------------------------------------------
// SourceFilter

SourceFilter::~SourceFilter() {
  // Runs after the derived destructor, so a filter that deletes its pins there must call
  // ForgetPins first.
  for (SourceStream* lPin : mPins) lPin->StopStreaming();
}

HRESULT SourceFilter::QueryInterface(const IID& aIid, void** aObject) {
  // The pointer handed out is a SourceFilter pointer, so the receiver must cast it back to that
  // type.
  if (aObject != nullptr && aIid == IID_IBaseFilter) {
    *aObject = this;
    AddRef();
    return S_OK;
  }
  return CountedObject::QueryInterface(aIid, aObject);
}

SourceStream* SourceFilter::GetPin(int aIndex) const {
  if (aIndex < 0 || aIndex >= int(mPins.size())) return nullptr;
  return mPins[size_t(aIndex)];
}

HRESULT SourceFilter::Pause() {
  std::lock_guard<std::recursive_mutex> lLock(mStateLock);
  // Paused means no streaming threads: pausing a running filter ends them, and the next Run starts
  // them anew.
  if (mState == FilterState::Running) {
    for (SourceStream* lPin : mPins) lPin->StopStreaming();
  }
  mState = FilterState::Paused;
  return S_OK;
}

HRESULT SourceFilter::Run(SampleSink* aSink) {
  std::lock_guard<std::recursive_mutex> lLock(mStateLock);
  // A second Run keeps the sink of the first; aSink is ignored.
  if (mState == FilterState::Running) return S_OK;
  mState = FilterState::Running;
  for (size_t i = 0; i < mPins.size(); ++i) {
    const HRESULT lResult = mPins[i]->StartStreaming(int(i), aSink);
    if (lResult < 0) {
      // One pin failing to start undoes the whole Run, including pins already streaming.
      for (SourceStream* lPin : mPins) lPin->StopStreaming();
      mState = FilterState::Stopped;
      return lResult;
    }
  }
  return S_OK;
}

HRESULT SourceFilter::Stop() {
  std::lock_guard<std::recursive_mutex> lLock(mStateLock);
  // The lock is held during the joins, so code on a streaming thread must not block on StateLock
  // meanwhile.
  for (SourceStream* lPin : mPins) lPin->StopStreaming();
  mState = FilterState::Stopped;
  return S_OK;
}

void SourceFilter::WaitForPins() {
  // Takes no lock, so another thread can call Stop during the wait. Pins that end by themselves
  // leave the state at Running.
  for (SourceStream* lPin : mPins) lPin->WaitForEnd();
}

// ---------------------------------------------------------------------------------------------------
// Registration

namespace {

// FiltersInCategory builds the same prefix by hand; change both together.
std::string CategoryInstanceKey(const GUID& aCategory, const CLSID& aClsid) {
  std::string lKey = "CLSID\\";
  lKey += qvp::com::GuidText(aCategory);
  lKey += "\\Instance\\";
  lKey += qvp::com::GuidText(aClsid);
  return lKey;
}

}  // namespace

HRESULT RegisterServerClasses(const FactoryTemplate* aTemplates, int aCount, const std::string& aModulePath,
                              bool aRegister) {
  for (int i = 0; i < aCount; ++i) {
    qvp::com::ClassRegistration lClass;
    lClass.mClsid = aTemplates[i].mClsid;
    lClass.mDescription = aTemplates[i].mName;
    lClass.mModulePath = aModulePath;
    lClass.mThreadingModel = "Both";
    lClass.mProgrammable = false;
    const HRESULT lResult =
        aRegister ? qvp::com::RegisterClassKeys(lClass) : qvp::com::UnregisterClassKeys(lClass);
    // Stops at the first failure; classes handled before it stay as they are.
    if (lResult < 0) return lResult;
  }
  return S_OK;
}

HRESULT RegisterFilterInCategory(const GUID& aCategory, const CLSID& aClsid, const char* aName,
                                 uint32_t aMerit) {
  const std::string lKey = CategoryInstanceKey(aCategory, aClsid);
  HRESULT lResult = qvp::com::SetKeyValue(lKey, "FriendlyName", aName);
  if (lResult >= 0) lResult = qvp::com::SetKeyValue(lKey, "CLSID", qvp::com::GuidText(aClsid));
  if (lResult >= 0) {
    char lMerit[16];
    // A merit of 2097152 is written as 0x00200000; the prefix lets strtoul with base 0 read it
    // back as hexadecimal.
    snprintf(lMerit, sizeof(lMerit), "0x%08X", aMerit);
    lResult = qvp::com::SetKeyValue(lKey, "Merit", lMerit);
  }
  return lResult < 0 ? lResult : S_OK;
}

HRESULT UnregisterFilterInCategory(const GUID& aCategory, const CLSID& aClsid) {
  return qvp::com::DeleteKeyTree(CategoryInstanceKey(aCategory, aClsid));
}

std::vector<CategoryFilter> FiltersInCategory(const GUID& aCategory) {
  std::vector<CategoryFilter> lFilters;
  std::string lPrefix = "CLSID\\";
  lPrefix += qvp::com::GuidText(aCategory);
  lPrefix += "\\Instance\\";
  for (const std::string& lKey : qvp::com::ClassesRoot().Sections()) {
    // The 38 is a GUID in braces: 32 digits, 4 hyphens and 2 braces. The exact length keeps out
    // the Instance key itself and keys nested below an entry.
    if (lKey.size() != lPrefix.size() + 38 || strncasecmp(lKey.c_str(), lPrefix.c_str(), lPrefix.size()) != 0)
      continue;
    CategoryFilter lFilter;
    const std::optional<std::string> lClsid = qvp::com::KeyValue(lKey, "CLSID");
    const std::optional<GUID> lParsed = qvp::com::ParseGuid(lClsid.value_or(""));
    // An entry without a readable class identifier is left out, while a missing name or merit just
    // becomes empty or 0.
    if (!lParsed) continue;
    lFilter.mClsid = *lParsed;
    lFilter.mFriendlyName = qvp::com::KeyValue(lKey, "FriendlyName").value_or("");
    lFilter.mMerit = uint32_t(strtoul(qvp::com::KeyValue(lKey, "Merit").value_or("0").c_str(), nullptr, 0));
    lFilters.push_back(lFilter);
  }
  return lFilters;
}

}  // namespace dsbase
