// The camera catalogue, the registry's cursor over it, and the cameras handed out.
#include "QvCameraRegistry.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "QvCamLoader.h"
#include "QvCameraInterface.h"
#include "QvCameraRegistryInternal.h"
#include "QvDevice.h"
#include "QvGrabber.h"
#include "QvGrabberDialogs.h"

namespace {

// Keeps one process-wide catalogue of cameras by name and lets each registry object walk it with a
// cursor of its own. Creators add entries through AddCamera and lose them through RemoveCamera
// when destroyed. A caller first places the cursor with a Goto, Find or Select call; the getters
// and CreateCamera then act on that entry. CreateCamera has the entry's creator build the camera
// and notes the pair in a table of live cameras, which HasLiveCameras searches and CameraDestroyed
// trims. That table has a mutex, the catalogue has none.
struct CameraEntry {
  QvCameraCreator* mCreator = nullptr;  // borrowed
  std::string mCompanyName;
  std::vector<uint32_t> mIDs;  // ascending, no repeats
};

// Names ordered byte-wise, so upper case sorts before lower case. Absent while no entry exists;
// registration happens while libraries initialise their static objects, so no lock.
typedef std::map<std::string, CameraEntry> Catalogue;
// Initialised with a constant, so it is null before any constructor runs, and creators in
// different source files can register in whatever order their static objects are built.
Catalogue* sCameras = nullptr;

// While set, AddCamera appends the registering creators here; null means no recording. The list is
// borrowed, so it must outlive the recording.
std::vector<const QvCameraCreator*>* sRecording = nullptr;

// Cameras made by CreateCamera, by the creator that made them: a module is not freed under them.
std::mutex& LiveMutex() {
  // Allocated once and not deleted, so it stays usable while static objects are being destroyed.
  // The language makes the first initialisation thread-safe.
  static std::mutex* lMutex = new std::mutex;
  return *lMutex;
}
// The keys are addresses of cameras the map does not own. Hold LiveMutex around every access.
std::map<const QvCameraInterface*, const QvCameraCreator*>& LiveCameras() {
  static auto* lCameras = new std::map<const QvCameraInterface*, const QvCameraCreator*>;
  return *lCameras;
}

// The binary search needs ascending identifiers, an order AddCamera restores at each registration.
bool Holds(const CameraEntry& aEntry, uint32_t aID) {
  return std::binary_search(aEntry.mIDs.begin(), aEntry.mIDs.end(), aID);
}

}  // namespace

struct QvCameraRegistryCursor {
  // The cursor remembers its entry by name: an entry removed meanwhile leaves it invalid.
  bool mValidIterator = false;
  std::string mName;

  // Looks the name up at each access, so changes to the catalogue, even its deletion, cannot leave
  // the cursor with a stale iterator. Null covers a cursor not placed, no catalogue, and a removed
  // entry. Use the pointer at once, as it dies with the entry.
  const CameraEntry* Entry() const {
    if (!mValidIterator || sCameras == nullptr) return nullptr;
    auto lFound = sCameras->find(mName);
    return lFound == sCameras->end() ? nullptr : &lFound->second;
  }
  // The first entry after the cursor, or the end.
  Catalogue::const_iterator After() const { return sCameras->upper_bound(mName); }
  void Set(const std::string& aName) {
    mValidIterator = true;
    mName = aName;
  }
  void Invalidate() {
    mValidIterator = false;
    mName.clear();
  }
};

namespace {

// The first entry from aFrom on that satisfies aMatch; the cursor moves there or becomes invalid.
template <class Match>
bool Seek(QvCameraRegistryCursor& aCursor, Catalogue::const_iterator aFrom, Match&& aMatch) {
  // Requires an existing catalogue; callers check sCameras or Entry() first.
  for (auto lEntry = aFrom; lEntry != sCameras->end(); ++lEntry) {
    if (aMatch(lEntry->first, lEntry->second)) {
      aCursor.Set(lEntry->first);
      return true;
    }
  }
  aCursor.Invalidate();
  return false;
}

const char* const kInvalidCamera = "Invalid camera, need to parse or search for camera first";
const char* const kNoMore = "No more in the registry";

}  // namespace

// Passing null ends the recording. A creator that registers two names, as the LVDS one does,
// appears in the list twice.
void QvCameraRegistryInternal::RecordCreators(std::vector<const QvCameraCreator*>* aList) {
  sRecording = aList;
}

bool QvCameraRegistryInternal::HasLiveCameras(const std::vector<const QvCameraCreator*>& aCreators) {
  std::lock_guard<std::mutex> lLock(LiveMutex());
  for (const auto& [lCamera, lCreator] : LiveCameras()) {
    // Creators are compared by address only and not dereferenced.
    if (std::find(aCreators.begin(), aCreators.end(), lCreator) != aCreators.end()) return true;
  }
  return false;
}

void QvCameraRegistryInternal::CameraDestroyed(const QvCameraInterface* aCamera) {
  std::lock_guard<std::mutex> lLock(LiveMutex());
  // Erasing a camera that was not recorded does nothing, so cameras built outside CreateCamera are
  // no special case.
  LiveCameras().erase(aCamera);
}

QvCameraCreator::~QvCameraCreator() {
  // The catalogue is already gone once its last entry was removed, and RemoveCamera asserts that
  // it exists, hence the test.
  if (sCameras != nullptr) QvCameraRegistry::RemoveCamera(this);
}

QvCameraRegistry::CameraIDList::CameraIDList() : mList(new std::vector<uint32_t>) {}
// The list member carries no type, so each access casts it back to the vector type the constructor
// allocated; deleting through that type runs the vector's destructor.
QvCameraRegistry::CameraIDList::~CameraIDList() { delete static_cast<std::vector<uint32_t>*>(mList); }
void QvCameraRegistry::CameraIDList::clear() { static_cast<std::vector<uint32_t>*>(mList)->clear(); }
void QvCameraRegistry::CameraIDList::push_back(uint32_t aID) {
  static_cast<std::vector<uint32_t>*>(mList)->push_back(aID);
}

// The cursor starts out invalid: the getters and CreateCamera fail until a Goto, Find or Select
// call has succeeded.
QvCameraRegistry::QvCameraRegistry() : mInternal(new QvCameraRegistryCursor) { QvCamLoader::GetInstance(); }

QvCameraRegistry::~QvCameraRegistry() { delete mInternal; }

uint32_t QvCameraRegistry::CountCameras() const {
  return sCameras == nullptr ? 0 : uint32_t(sCameras->size());
}

uint32_t QvCameraRegistry::CountCameras(uint32_t aID) const {
  if (sCameras == nullptr) return 0;
  // Counts entries, not identifiers, so a camera with many identifiers adds at most one.
  return uint32_t(std::count_if(sCameras->begin(), sCameras->end(),
                                [&](const auto& aEntry) { return Holds(aEntry.second, aID); }));
}

uint32_t QvCameraRegistry::CountCameras(const QvString& aName) const {
  // Names are unique keys, so the answer is 0 or 1.
  return sCameras == nullptr ? 0 : uint32_t(sCameras->count(aName.c_str()));
}

QvResult QvCameraRegistry::GotoFirstCamera() {
  if (sCameras == nullptr || sCameras->empty()) {
    mInternal->Invalidate();
    return QV_FAIL(this, "No camera exists in the registry", QV_RESULT_NOT_FOUND);
  }
  mInternal->Set(sCameras->begin()->first);
  return QV_RESULT_OK;
}

QvResult QvCameraRegistry::GotoNextCamera() {
  // Entry() has to be tested first: a non-null result proves the catalogue exists, which After()
  // takes for granted. Stepping past the last entry leaves the cursor invalid, so a further call
  // fails as well instead of starting over.
  if (mInternal->Entry() == nullptr ||
      !Seek(*mInternal, mInternal->After(), [](const std::string&, const CameraEntry&) { return true; })) {
    mInternal->Invalidate();
    return QV_FAIL(this, kNoMore, QV_RESULT_NOT_FOUND);
  }
  return QV_RESULT_OK;
}

QvResult QvCameraRegistry::FindCamera(uint32_t aID) {
  // Zero is a wildcard that matches every entry; the single-identifier AddCamera asserts that zero
  // is not registered.
  if (aID == 0) return GotoFirstCamera();
  // Starts from the first name wherever the cursor stands, so the match earliest in name order
  // wins.
  if (sCameras == nullptr || !Seek(*mInternal, sCameras->begin(),
                                   [&](const std::string&, const CameraEntry& e) { return Holds(e, aID); })) {
    mInternal->Invalidate();
    return QV_FAIL(this, "No camera matching the given ID was found", QV_RESULT_NOT_FOUND);
  }
  return QV_RESULT_OK;
}

QvResult QvCameraRegistry::FindCamera(const QvString& aName) {
  QV_ASSERT(!aName.empty());
  const std::string lName = aName.c_str();
  // The match is exact and case-sensitive, because names are compared byte by byte.
  if (sCameras == nullptr || sCameras->count(lName) == 0) {
    mInternal->Invalidate();
    return QV_FAIL(this, "No camera matching the given name was found", QV_RESULT_NOT_FOUND);
  }
  mInternal->Set(lName);
  return QV_RESULT_OK;
}

QvResult QvCameraRegistry::FindNextCamera(uint32_t aID) {
  if (aID == 0) return GotoNextCamera();
  if (mInternal->Entry() == nullptr) {
    mInternal->Invalidate();
    return QV_FAIL(this, kNoMore, QV_RESULT_NOT_FOUND);
  }
  // With entries A, B and C holding identifiers 1, 2 and 1 and the cursor on A, a search for 1
  // passes over B and stops at C. When nothing matches, Seek has already invalidated the cursor.
  if (!Seek(*mInternal, mInternal->After(),
            [&](const std::string&, const CameraEntry& e) { return Holds(e, aID); }))
    return QV_FAIL(this, "No more camera matching the given ID was found", QV_RESULT_NOT_FOUND);
  return QV_RESULT_OK;
}

QvResult QvCameraRegistry::FindNextCamera(const QvString& aName) {
  QV_ASSERT(!aName.empty());
  if (mInternal->Entry() == nullptr) {
    mInternal->Invalidate();
    return QV_FAIL(this, kNoMore, QV_RESULT_NOT_FOUND);
  }
  const std::string lName = aName.c_str();
  // Names are unique and the search begins after the cursor, so it succeeds only for a name that
  // sorts later. Repeating it for the current name fails and invalidates the cursor.
  if (!Seek(*mInternal, mInternal->After(),
            [&](const std::string& n, const CameraEntry&) { return n == lName; }))
    return QV_FAIL(this, "No more camera matching the given name was found", QV_RESULT_NOT_FOUND);
  return QV_RESULT_OK;
}

QvResult QvCameraRegistry::GetName(QvString& aName) const {
  if (mInternal->Entry() == nullptr) return QV_FAIL(this, kInvalidCamera, QV_RESULT_NOT_FOUND);
  aName = mInternal->mName.c_str();
  return QV_RESULT_OK;
}

QvResult QvCameraRegistry::GetCompanyName(QvString& aName) const {
  const CameraEntry* lEntry = mInternal->Entry();
  if (lEntry == nullptr) return QV_FAIL(this, kInvalidCamera, QV_RESULT_NOT_FOUND);
  aName = lEntry->mCompanyName.c_str();
  return QV_RESULT_OK;
}

QvResult QvCameraRegistry::GetID(uint32_t& aID) const {
  const CameraEntry* lEntry = mInternal->Entry();
  if (lEntry == nullptr) return QV_FAIL(this, kInvalidCamera, QV_RESULT_NOT_FOUND);
  // The list is ascending, so this is the smallest identifier. It is not empty, since AddCamera
  // refuses an empty list.
  aID = lEntry->mIDs.front();
  return QV_RESULT_OK;
}

QvResult QvCameraRegistry::GetModuleID(uint8_t& aID) const {
  uint32_t lID = 0;
  const QvResult lResult = GetID(lID);
  // The module is the second-lowest byte and the submodule the lowest: 0x0940 gives module 9 here
  // and 64 in GetSubModuleID.
  if (lResult == QV_RESULT_OK) aID = uint8_t(lID >> 8);
  return lResult;
}

QvResult QvCameraRegistry::GetSubModuleID(uint8_t& aID) const {
  uint32_t lID = 0;
  const QvResult lResult = GetID(lID);
  if (lResult == QV_RESULT_OK) aID = uint8_t(lID);
  return lResult;
}

QvResult QvCameraRegistry::SelectCamera(void* aParentWindow, uint32_t aID) {
  // The dialog lives in the user-interface library, loaded on first use like the camera's dialog.
  QvGrabberDialogProvider* lProvider = QvGetGrabberDialogProvider(nullptr);
  if (lProvider == nullptr)
    return QV_FAIL(this, "User interface library is not available", QV_RESULT_NOT_SUPPORTED);
  // Goes in as the current choice, empty if there is none, and comes back as the name picked in
  // the dialog.
  std::string lName;
  if (mInternal->Entry() != nullptr) lName = mInternal->mName;
  const QvResult lResult = lProvider->SelectCamera(*this, aParentWindow, aID, lName);
  // Cancelling is reported as not found, with a message of its own; other failures of the dialog
  // pass through unchanged.
  if (lResult == QV_RESULT_ABORTED)
    return QV_FAIL(this, "User cancelled camera selection", QV_RESULT_NOT_FOUND);
  if (lResult != QV_RESULT_OK) return lResult;
  // OK over an empty tree chooses nothing; a name search needs a name.
  if (lName.empty()) {
    mInternal->Invalidate();
    return QV_FAIL(this, "No camera matching the given name was found", QV_RESULT_NOT_FOUND);
  }
  return FindCamera(QvString(lName.c_str()));
}

// A bad argument, an unconnected grabber or an invalid cursor returns before *aCamera is written;
// a failure after that leaves it null. On success the camera is also in the live table.
QvResult QvCameraRegistry::CreateCamera(QvCameraInterface** aCamera, QvGrabber* aGrabber) const {
  if (aCamera == nullptr) return QV_FAIL(this, "Invalid parameter ( aCamera )", QV_RESULT_INVALID_ARGUMENT);
  if (aGrabber == nullptr) return QV_FAIL(this, "Invalid parameter ( aGrabber )", QV_RESULT_INVALID_ARGUMENT);
  if (!aGrabber->GetDevice().IsConnected())
    return QV_FAIL(this, "Grabber must be connected", QV_RESULT_INVALID_ARGUMENT);
  const CameraEntry* lEntry = mInternal->Entry();
  if (lEntry == nullptr) return QV_FAIL(this, kInvalidCamera, QV_RESULT_NOT_FOUND);
  // Copied out before Create runs, so the later steps do not depend on the catalogue entry still
  // being there.
  QvCameraCreator* lCreator = lEntry->mCreator;
  *aCamera = lCreator->Create(aGrabber);
  if (*aCamera == nullptr) return QV_FAIL(this, "Could not create camera", QV_RESULT_INVALID_ARGUMENT);
  // A constructor cannot return a code, so a camera that failed to set itself up says so through
  // its recorded error.
  const QvResult lResult = (*aCamera)->GetErrorInfo(nullptr);
  if (lResult != QV_RESULT_OK) {
    // The error lives inside the camera and must be copied to the registry before the delete.
    SetErrorInfo(**aCamera);
    delete *aCamera;
    *aCamera = nullptr;
    return lResult;
  }
  // Locked only now: the mutex is not recursive, and CameraDestroyed takes the same one, so
  // holding it during the delete above could block this thread on itself.
  std::lock_guard<std::mutex> lLock(LiveMutex());
  LiveCameras()[*aCamera] = lCreator;
  return QV_RESULT_OK;
}

QvResult QvCameraRegistry::CreateCamera(const QvString& aName, QvCameraInterface** aCamera,
                                        QvGrabber* aGrabber) {
  // Moves the cursor, which stays on aName even when the creation then fails.
  const QvResult lResult = FindCamera(aName);
  if (lResult != QV_RESULT_OK) return lResult;
  return CreateCamera(aCamera, aGrabber);
}

QvResult QvCameraRegistry::AddCamera(uint32_t aID, const QvString& aName, QvCameraCreator* aCreator) {
  return AddCamera(aID, aName, QvString("Camera Modules"), aCreator);
}

QvResult QvCameraRegistry::AddCamera(uint32_t aID, const QvString& aName, const QvString& aCompanyName,
                                     QvCameraCreator* aCreator) {
  QV_ASSERT(aID != 0);
  CameraIDList lList;
  lList.push_back(aID);
  return AddCamera(lList, aName, aCompanyName, aCreator);
}

// The trailing int has no effect; the call is the same as without it.
QvResult QvCameraRegistry::AddCamera(const CameraIDList& aIDList, const QvString& aName,
                                     const QvString& aCompanyName, QvCameraCreator* aCreator, int) {
  return AddCamera(aIDList, aName, aCompanyName, aCreator);
}

QvResult QvCameraRegistry::AddCamera(const CameraIDList& aIDList, const QvString& aName,
                                     QvCameraCreator* aCreator) {
  return AddCamera(aIDList, aName, QvString("Camera Modules"), aCreator);
}

QvResult QvCameraRegistry::AddCamera(const CameraIDList& aIDList, const QvString& aName,
                                     const QvString& aCompanyName, QvCameraCreator* aCreator) {
  const auto& lIDs = *static_cast<const std::vector<uint32_t>*>(aIDList.mList);
  QV_ASSERT(!lIDs.empty());
  QV_ASSERT(!aName.empty());
  QV_ASSERT(aCreator != 0);
  // Turns the asserted conditions into a result code, before an empty catalogue or a nameless
  // entry could come into being.
  if (lIDs.empty() || aName.empty() || aCreator == nullptr) return QV_RESULT_INVALID_ARGUMENT;
  try {
    if (sCameras == nullptr) sCameras = new Catalogue;
    CameraEntry& lEntry = (*sCameras)[aName.c_str()];
    // A second registration of a name wins for creator and company and merges its identifiers.
    lEntry.mCreator = aCreator;
    lEntry.mCompanyName = aCompanyName.c_str();
    // Holds and GetID need an ascending list without repeats. Merging 7, 5 into 3, 7 gives 3, 7,
    // 7, 5, then 3, 5, 7, 7 after sorting and 3, 5, 7 at the end.
    lEntry.mIDs.insert(lEntry.mIDs.end(), lIDs.begin(), lIDs.end());
    std::sort(lEntry.mIDs.begin(), lEntry.mIDs.end());
    lEntry.mIDs.erase(std::unique(lEntry.mIDs.begin(), lEntry.mIDs.end()), lEntry.mIDs.end());
    if (sRecording != nullptr) sRecording->push_back(aCreator);
  } catch (const std::bad_alloc&) {
    // Registration can run inside static constructors, where an escaping exception would terminate
    // the program, so lack of memory becomes a result code.
    return QV_RESULT_NOT_ENOUGH_MEMORY;
  }
  return QV_RESULT_OK;
}

// Removes every name whose current creator is aCreator, both names in the LVDS case. A name that
// another creator has registered since then stays, as it no longer points to this one.
QvResult QvCameraRegistry::RemoveCamera(const QvCameraCreator* aCreator) {
  QV_ASSERT(sCameras != 0);
  QV_ASSERT(aCreator != 0);
  if (sCameras == nullptr || aCreator == nullptr) return QV_RESULT_NOT_FOUND;
  const size_t lErased =
      std::erase_if(*sCameras, [&](const auto& aEntry) { return aEntry.second.mCreator == aCreator; });
  // Restores the rule that no entries means no catalogue; the next AddCamera allocates a new one.
  // Cursors survive this because they hold names.
  if (sCameras->empty()) {
    delete sCameras;
    sCameras = nullptr;
  }
  return lErased != 0 ? QV_RESULT_OK : QV_RESULT_NOT_FOUND;
}
