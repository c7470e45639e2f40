// Replacing a file's whole content in one step: the new content goes into a temporary file beside the
// old one, is flushed to the disk and renamed over it. Readers see the old content or the new one,
// never a part, and a save that fails at any point (a full disk among the causes) leaves the old file
// byte for byte.
#pragma once

#include <qvp/visibility.h>

#include <functional>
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

// Writes a file a program makes in numbers, such as the frames of a stream, through a temporary file
// beside it that is renamed over aFileName once whole, as ReplaceFileContent does, with these
// differences:
// - aFileName itself is written or made: a symbolic link by that name is refused (ELOOP), never
//   followed, and so is anything that is not a regular file (EISDIR for a folder, EINVAL otherwise).
// - The content is not flushed to the disk before the rename: a reader sees the old file or the whole
//   new one, but a machine that stops at once may lose the newest.
// - Temporary files that killed writers left behind are not looked for (a folder of many frames would
//   be read at every save).
// aWrite(file) writes the content into the open temporary file; false with errno telling why. False on
// failure, with errno telling why; no temporary file is left behind and an old file stays as it was.
bool WriteWholeFile(const std::string& aFileName, const std::function<bool(int aFile)>& aWrite,
                    unsigned aNewFileMode = 0666);
bool WriteWholeFile(const std::string& aFileName, std::string_view aContent, unsigned aNewFileMode = 0666);

}  // namespace qvp
QV_INTERNAL_END
