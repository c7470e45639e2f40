// Bounded, non-blocking reads of whole settings files.
#include <qvp/file_read.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qvp {
namespace {

FileReadResult Outcome(FileReadStatus aStatus, int aError, size_t aLimit) {
  FileReadResult lResult;
  lResult.mStatus = aStatus;
  lResult.mError = aError;
  lResult.mLimit = aLimit;
  return lResult;
}

FileReadResult FromErrno(size_t aLimit) {
  const int lError = errno;
  return Outcome(lError == ENOENT ? FileReadStatus::Missing : FileReadStatus::Failed, lError, aLimit);
}

// Reads to the end or one byte past the limit, whichever comes first: the file may grow under us.
FileReadResult ReadOpened(int aFile, size_t aLimit, std::string& aText) {
  char lChunk[65536];
  for (;;) {
    const size_t lWanted = std::min(sizeof(lChunk), aLimit + 1 - aText.size());
    const ssize_t lRead = read(aFile, lChunk, lWanted);
    if (lRead == 0) return Outcome(FileReadStatus::Read, 0, aLimit);
    if (lRead < 0) {
      if (errno == EINTR) continue;
      return Outcome(FileReadStatus::Failed, errno, aLimit);
    }
    aText.append(lChunk, size_t(lRead));
    if (aText.size() > aLimit) return Outcome(FileReadStatus::TooLarge, 0, aLimit);
  }
}

}  // namespace

std::string FileReadResult::Reason() const {
  switch (mStatus) {
    case FileReadStatus::Read:
      return {};
    case FileReadStatus::NotRegular:
      return "it is not a regular file";
    case FileReadStatus::TooLarge:
      return "it is larger than " + std::to_string(mLimit) + " bytes";
    case FileReadStatus::Missing:
    case FileReadStatus::Failed:
      break;
  }
  return mError != 0 ? strerror(mError) : "it cannot be read";
}

FileReadResult ReadSettingsFile(const std::string& aFileName, std::string& aText,
                                const FileReadOptions& aOptions) {
  aText.clear();
  // Looked at before it is opened: opening some devices already acts on them (a tape rewinds).
  struct stat lInfo;
  const int lStat = aOptions.mNoFollow ? lstat(aFileName.c_str(), &lInfo) : stat(aFileName.c_str(), &lInfo);
  if (lStat != 0) return FromErrno(aOptions.mLimit);
  if (aOptions.mNoFollow && S_ISLNK(lInfo.st_mode))
    return Outcome(FileReadStatus::Failed, ELOOP, aOptions.mLimit);
  if (!S_ISREG(lInfo.st_mode)) return Outcome(FileReadStatus::NotRegular, 0, aOptions.mLimit);
  const int lFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (aOptions.mNoFollow ? O_NOFOLLOW : 0);
  const int lFile = open(aFileName.c_str(), lFlags);
  if (lFile < 0) return FromErrno(aOptions.mLimit);
  // The name may have been swapped for something else since the look: what counts is what was opened.
  FileReadResult lResult;
  if (fstat(lFile, &lInfo) != 0) {
    lResult = Outcome(FileReadStatus::Failed, errno, aOptions.mLimit);
  } else if (!S_ISREG(lInfo.st_mode)) {
    lResult = Outcome(FileReadStatus::NotRegular, 0, aOptions.mLimit);
  } else if (size_t(lInfo.st_size) > aOptions.mLimit) {
    lResult = Outcome(FileReadStatus::TooLarge, 0, aOptions.mLimit);
  } else {
    aText.reserve(size_t(lInfo.st_size));
    lResult = ReadOpened(lFile, aOptions.mLimit, aText);
  }
  close(lFile);
  if (!lResult) aText.clear();
  return lResult;
}

}  // namespace qvp
