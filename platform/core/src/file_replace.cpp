// Whole-file replacement through a temporary file, fsync and rename.
#include <qvp/file_replace.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <random>

#include <qvp/module_path.h>

namespace qvp {
namespace {

// The name aFileName leads to once every symbolic link on its last component is followed. A missing
// file ends the walk there (that is the file to make); a loop of links fails with ELOOP.
bool FollowLinks(const std::string& aFileName, std::string& aTarget) {
  aTarget = aFileName;
  for (int lHops = 0; lHops < 40; ++lHops) {
    char lLink[PATH_MAX];
    ssize_t lSize = readlink(aTarget.c_str(), lLink, sizeof(lLink));
    if (lSize < 0) return true;  // no link (or nothing there): the later steps tell what is wrong
    if (size_t(lSize) == sizeof(lLink)) {
      errno = ENAMETOOLONG;
      return false;
    }
    std::string lNext(lLink, size_t(lSize));
    if (lNext.empty() || lNext.front() != '/') {
      // A relative link is relative to the folder that holds it.
      std::string lFolder = ParentFolder(aTarget);
      if (!lFolder.empty()) lNext = (lFolder == "/" ? "/" : lFolder + "/") + lNext;
    }
    aTarget = std::move(lNext);
  }
  errno = ELOOP;
  return false;
}

// A temporary file is <name>.qvsave.XXXXXX: a name no user's file has by chance, so that those a
// killed save left behind can be told apart from everything else beside the file.
constexpr char kTempInfix[] = ".qvsave.";
constexpr size_t kSuffixLength = 6;

bool IsTemporaryOf(const std::string& aEntry, const std::string& aBase) {
  const size_t lPrefix = aBase.size() + sizeof(kTempInfix) - 1;
  if (aEntry.size() != lPrefix + kSuffixLength || aEntry.compare(0, aBase.size(), aBase) != 0 ||
      aEntry.compare(aBase.size(), sizeof(kTempInfix) - 1, kTempInfix) != 0)
    return false;
  for (size_t i = lPrefix; i < aEntry.size(); ++i) {
    if (!isalnum(static_cast<unsigned char>(aEntry[i]))) return false;
  }
  return true;
}

// Removes the temporary files of aTarget whose writers are gone. A writer holds a lock on its
// temporary file from just after making it until it has renamed it, and the system drops the lock when
// the writer dies however it dies: a temporary file that can be locked has no writer. One that is
// still being made (not locked yet) may be removed here; its writer then sees its name gone and
// starts again with another.
void RemoveStaleTemporaries(const std::string& aTarget) {
  const size_t lSlash = aTarget.rfind('/');
  const std::string lFolder = lSlash == std::string::npos ? "."
                              : lSlash == 0               ? "/"
                                                          : aTarget.substr(0, lSlash);
  const std::string lBase = lSlash == std::string::npos ? aTarget : aTarget.substr(lSlash + 1);
  DIR* lDir = opendir(lFolder.c_str());
  if (lDir == nullptr) return;
  const int lError = errno;
  while (dirent* lEntry = readdir(lDir)) {
    const std::string lName = lEntry->d_name;
    if (!IsTemporaryOf(lName, lBase)) continue;
    const int lFile = openat(dirfd(lDir), lName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (lFile < 0) continue;
    struct stat lOpened {
    }, lNamed{};
    if (fstat(lFile, &lOpened) == 0 && S_ISREG(lOpened.st_mode) && flock(lFile, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(dirfd(lDir), lName.c_str(), &lNamed, AT_SYMLINK_NOFOLLOW) == 0 &&
        lNamed.st_dev == lOpened.st_dev && lNamed.st_ino == lOpened.st_ino)
      unlinkat(dirfd(lDir), lName.c_str(), 0);
    close(lFile);
  }
  closedir(lDir);
  errno = lError;
}

std::string RandomSuffix() {
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 tGenerator{std::random_device{}()};
  std::string lSuffix(6, ' ');
  for (char& lChar : lSuffix) lChar = kLetters[tGenerator() % (sizeof(kLetters) - 1)];
  return lSuffix;
}

bool WriteAll(int aFile, std::string_view aContent) {
  while (!aContent.empty()) {
    ssize_t lWritten = write(aFile, aContent.data(), aContent.size());
    if (lWritten < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (lWritten == 0) {  // no progress: treat it as the disk being full rather than loop
      errno = ENOSPC;
      return false;
    }
    aContent.remove_prefix(size_t(lWritten));
  }
  return true;
}

// Writes aTarget through a temporary file beside it that aWrite fills, renamed over it once whole.
// aOld is what stands there now (aExists); the checks of what may be replaced are the caller's. With
// aFlush the content reaches the disk before the rename.
template <class Write>
bool ReplaceThroughTemporary(const std::string& aTarget, bool aExists, const struct stat& aOld,
                             unsigned aNewFileMode, bool aFlush, Write&& aWrite) {
  std::string lTemp;
  int lFile = -1;
  for (int lTry = 0; lTry < 100 && lFile < 0; ++lTry) {
    lTemp = aTarget + kTempInfix + RandomSuffix();
    // An existing file's own bits are set below, once the file is ours; until then only we may read it.
    lFile = open(lTemp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, aExists ? 0600 : aNewFileMode);
    if (lFile < 0 && errno != EEXIST) return false;
    if (lFile < 0) continue;
    // Locked, it is known as the temporary of a live save; one removed before the lock is not ours
    // any more.
    struct stat lOpened {
    }, lNamed{};
    if (flock(lFile, LOCK_EX) != 0 || fstat(lFile, &lOpened) != 0 || stat(lTemp.c_str(), &lNamed) != 0 ||
        lNamed.st_dev != lOpened.st_dev || lNamed.st_ino != lOpened.st_ino) {
      close(lFile);
      lFile = -1;
    }
  }
  if (lFile < 0) return false;
  // The lock stays while this copy lives, up to the rename: the file closed below to see its errors.
  const int lLock = dup(lFile);
  if (lLock < 0) {
    const int lError = errno;
    close(lFile);
    unlink(lTemp.c_str());
    errno = lError;
    return false;
  }

  bool lDone = true;
  if (aExists) {
    // Owner and group first (changing them clears set-id bits), then the permission bits. Giving the
    // file away is only possible with privileges; without them the new file stays ours.
    if (aOld.st_uid != geteuid() || aOld.st_gid != getegid()) (void)!fchown(lFile, aOld.st_uid, aOld.st_gid);
    lDone = fchmod(lFile, aOld.st_mode & 07777) == 0;
  }
  lDone = lDone && aWrite(lFile) && (!aFlush || fsync(lFile) == 0);
  int lError = lDone ? 0 : errno;
  if (close(lFile) != 0 && lDone) {
    lDone = false;
    lError = errno;
  }
  if (lDone && rename(lTemp.c_str(), aTarget.c_str()) != 0) {
    lDone = false;
    lError = errno;
  }
  if (!lDone) unlink(lTemp.c_str());
  close(lLock);
  if (lDone) return true;
  errno = lError;
  return false;
}

// What stands at aTarget (aExists false when nothing does), refused as ReplaceFileContent says when it
// is no regular file or one the caller could not write over in place.
bool MayReplace(const std::string& aTarget, bool aExists, const struct stat& aOld) {
  if (!aExists) return true;
  if (!S_ISREG(aOld.st_mode)) {
    errno = S_ISDIR(aOld.st_mode) ? EISDIR : EINVAL;
    return false;
  }
  // Renaming needs only the folder to be writable: a file that could not be written over in place
  // is not replaced either.
  return faccessat(AT_FDCWD, aTarget.c_str(), W_OK, AT_EACCESS) == 0;
}

}  // namespace

bool ReplaceFileContent(const std::string& aFileName, std::string_view aContent, unsigned aNewFileMode) {
  if (aFileName.empty()) {
    errno = ENOENT;
    return false;
  }
  std::string lTarget;
  if (!FollowLinks(aFileName, lTarget)) return false;

  struct stat lOld;
  const bool lExists = stat(lTarget.c_str(), &lOld) == 0;
  if (!lExists && errno != ENOENT) return false;
  if (!MayReplace(lTarget, lExists, lOld)) return false;
  RemoveStaleTemporaries(lTarget);
  return ReplaceThroughTemporary(lTarget, lExists, lOld, aNewFileMode, true,
                                 [&](int aFile) { return WriteAll(aFile, aContent); });
}

bool WriteWholeFile(const std::string& aFileName, const std::function<bool(int aFile)>& aWrite,
                    unsigned aNewFileMode) {
  if (aFileName.empty()) {
    errno = ENOENT;
    return false;
  }
  struct stat lOld;
  const bool lExists = lstat(aFileName.c_str(), &lOld) == 0;
  if (!lExists && errno != ENOENT) return false;
  if (lExists && S_ISLNK(lOld.st_mode)) {
    errno = ELOOP;
    return false;
  }
  if (!MayReplace(aFileName, lExists, lOld)) return false;
  // A link made by aFileName meanwhile is replaced by the rename, never written through.
  return ReplaceThroughTemporary(aFileName, lExists, lOld, aNewFileMode, false, aWrite);
}

bool WriteWholeFile(const std::string& aFileName, std::string_view aContent, unsigned aNewFileMode) {
  return WriteWholeFile(
      aFileName, [&](int aFile) { return WriteAll(aFile, aContent); }, aNewFileMode);
}

}  // namespace qvp
