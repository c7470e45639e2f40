// Reading a settings or configuration file whole. Such a file is named from outside (a command line, a
// property, a profile), so the name may lead anywhere: only a regular file is read, it is opened
// without blocking (a FIFO would otherwise wait for a writer forever), and only up to a limit (a device
// such as /dev/zero would otherwise be read until memory runs out).
#pragma once

#include <qvp/visibility.h>

#include <cstddef>
#include <string>

QV_INTERNAL_BEGIN
namespace qvp {

// Far above any settings file the kit writes (they take kilobytes), far below what hurts a machine.
inline constexpr size_t kSettingsFileLimit = size_t(16) << 20;

enum class FileReadStatus { Read, Missing, NotRegular, TooLarge, Failed };

struct FileReadResult {
  FileReadStatus mStatus = FileReadStatus::Failed;
  int mError = 0;  // the system's error for Missing and Failed
  size_t mLimit = 0;

  explicit operator bool() const { return mStatus == FileReadStatus::Read; }
  // Why the file was not read, for a message that follows its name: "No such file or directory", "it is
  // not a regular file", "it is larger than 16777216 bytes".
  std::string Reason() const;
};

struct FileReadOptions {
  size_t mLimit = kSettingsFileLimit;
  // A symbolic link as the last component is refused (ELOOP) instead of followed.
  bool mNoFollow = false;
};

// Reads the whole of aFileName into aText (emptied first; left empty on failure).
FileReadResult ReadSettingsFile(const std::string& aFileName, std::string& aText,
                                const FileReadOptions& aOptions = {});

}  // namespace qvp
QV_INTERNAL_END
