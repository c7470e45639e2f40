// The table of private handles.
#include <qvp/com/handles.h>

#include <mutex>
#include <string>
#include <unordered_map>

namespace qvp::com {
namespace {

// What one handle stands for. The table borrows mPointer: removing an entry does not touch the
// object. mType is kept as its own string, so types compare by text and the caller's aType may go
// away. A null mOwner marks a handle nobody has adopted yet.
struct Entry {
  void* mPointer;
  std::string mType;
  const void* mOwner;
};

// mLock guards both fields. mLast only grows, so a released token is not given out again and a
// stale one finds nothing.
struct Table {
  std::mutex mLock;
  uint32_t mLast = 0;
  std::unordered_map<uint32_t, Entry> mEntries;
};

Table& Handles() {
  static auto* lTable = new Table();  // outlives every static object that releases a handle
  return *lTable;
}

}  // namespace

// Tokens start at 1, since mLast is raised before use; that leaves 0 free to mean failure.
uint32_t RegisterHandle(void* aPointer, const char* aType, const void* aOwner) {
  if (aPointer == nullptr || aType == nullptr) return 0;
  Table& lTable = Handles();
  std::lock_guard<std::mutex> lLock(lTable.mLock);
  // 2^32 - 1 handles in one process would be a leak long before; stop handing out rather than wrap.
  if (lTable.mLast == UINT32_MAX) return 0;
  const uint32_t lToken = ++lTable.mLast;
  lTable.mEntries.emplace(lToken, Entry{aPointer, aType, aOwner});
  return lToken;
}

// The type must match as well as the token. The lock covers the lookup only, so the caller has to
// keep the object alive while using the pointer.
void* ResolveHandle(uint32_t aToken, const char* aType) {
  if (aType == nullptr) return nullptr;
  Table& lTable = Handles();
  std::lock_guard<std::mutex> lLock(lTable.mLock);
  auto lFound = lTable.mEntries.find(aToken);
  if (lFound == lTable.mEntries.end() || lFound->second.mType != aType) return nullptr;
  return lFound->second.mPointer;
}

void* ResolveHandle(uint32_t aToken, const char* aType, const void** aOwner) {
  if (aType == nullptr) return nullptr;
  Table& lTable = Handles();
  std::lock_guard<std::mutex> lLock(lTable.mLock);
  auto lFound = lTable.mEntries.find(aToken);
  if (lFound == lTable.mEntries.end() || lFound->second.mType != aType) return nullptr;
  if (aOwner != nullptr) *aOwner = lFound->second.mOwner;
  return lFound->second.mPointer;
}

// Ownership can be set on an unowned handle only; a second owner gets false and changes nothing.
bool AdoptHandle(uint32_t aToken, const char* aType, const void* aOwner) {
  if (aType == nullptr) return false;
  Table& lTable = Handles();
  std::lock_guard<std::mutex> lLock(lTable.mLock);
  auto lFound = lTable.mEntries.find(aToken);
  if (lFound == lTable.mEntries.end() || lFound->second.mType != aType || lFound->second.mOwner != nullptr)
    return false;
  lFound->second.mOwner = aOwner;
  return true;
}

bool ReleaseHandle(uint32_t aToken) {
  Table& lTable = Handles();
  std::lock_guard<std::mutex> lLock(lTable.mLock);
  return lTable.mEntries.erase(aToken) != 0;
}

// Drops the entries of one owner and returns how many went. With a null aOwner these are the
// handles not yet adopted.
uint32_t ReleaseHandles(const void* aOwner) {
  Table& lTable = Handles();
  std::lock_guard<std::mutex> lLock(lTable.mLock);
  return static_cast<uint32_t>(
      std::erase_if(lTable.mEntries, [&](const auto& aEntry) { return aEntry.second.mOwner == aOwner; }));
}

}  // namespace qvp::com
