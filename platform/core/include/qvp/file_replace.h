// Replacing a file's whole content in one step: the new content goes into a temporary file beside the
// old one, is flushed to the disk and renamed over it. Readers see the old content or the new one,
// never a part, and a save that fails at any point (a full disk among the causes) leaves the old file
// byte for byte.
#pragma once

#include <qvp/visibility.h>

#include <string>
#include <string_view>

QV_INTERNAL_BEGIN
namespace qvp {

// Replaces the content of aFileName with aContent.
// - A symbolic link is followed: the file it leads to is replaced (made when it does not exist yet)
//   and the link stays as it is.
// - An existing file keeps its permission bits and, as far as the caller may give them away, its
//   owner and group. A new file is made with aNewFileMode less the process's umask.
// - A file the caller may not write is refused (EACCES) as an ordinary write would refuse it, and so is
//   anything that is not a regular file (EISDIR for a folder, EINVAL otherwise): neither is replaced.
// - The temporary file is <file>.qvsave.XXXXXX. One that a save killed outright left behind is removed
//   by the next save of that file; the temporary of a save still running is not.
// False on failure, with errno telling why; no temporary file is left behind.
bool ReplaceFileContent(const std::string& aFileName, std::string_view aContent,
                        unsigned aNewFileMode = 0666);

}  // namespace qvp
QV_INTERNAL_END
