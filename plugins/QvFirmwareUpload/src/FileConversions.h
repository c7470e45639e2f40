// The forms the boot loader takes, made from the files a user picks: look-up tables and flat-field
// coefficients as fixed table records, defect lists as a defect map, and a firmware archive's
// configuration data and boot loader as one compressed firmware image. Every function reads and
// writes open files, leaves its output at the start and returns false when the input does not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace firmware {

constexpr uint32_t kLookupTableTag = 0x4C555431, kFlatFieldTag = 0x46464331;
constexpr size_t kTableEntries = 4096, kHeaderTextSize = 256;
constexpr size_t kTableRecordSize = 4 + kHeaderTextSize + 4 * kTableEntries;  // 16644
constexpr size_t kDefectEntries = 128, kDefectMapSize = 2048;
constexpr size_t kImageBlock = 32768;

// A text table ("--" comments, ":Header" and ":Table" sections) as the 16644-byte record with aTag.
bool ConvertTable(int aText, int aRecord, uint32_t aTag);
// The Table section's "x,y" lines as the 2048-byte defect map.
bool ConvertDefectMap(int aText, int aMap);
// The configuration data of a firmware file: from its first 0xFF for as many bytes as the bit count
// after its first 0x6A says, each byte's bits reversed, in LZO1X-1 blocks behind an 8-byte header.
bool ConvertFirmware(int aFirmware, int aImage);
// A boot loader's S-records as segments appended to a firmware image, with the header's totals grown.
bool AppendSRecordImage(int aSRecords, int aImage);

// A temporary file in the system's temporary folder, open for reading and writing, already deleted
// so that it goes with its last handle; -1 with errno on failure.
int CreateTemporaryFile(const char* aPrefix);

}  // namespace firmware

namespace firmware {

// The boot loader writes an image into a configuration flash of at most 16 MiB. An archive's part may
// be text that describes such an image (S-records take more than twice its bytes), so a part is bounded
// at four times that: an archive whose part would unpack larger (a small archive of a part of zeros,
// say) is refused before it can fill the disk.
constexpr uint64_t kMaxImageBytes = uint64_t(16) << 20;
constexpr uint64_t kMaxArchivePart = 4 * kMaxImageBytes;

// A new folder in the system's temporary folder for an archive's files; empty with errno on failure.
std::string MakeUnpackFolder();
// Unpacks every entry of aArchive into aFolder under the file-name part of its name, checking each
// entry as it is read. False for a damaged archive, and for an entry whose name part is empty, "." or
// "..", or names a file already unpacked (it would escape the folder or overwrite another part), and for
// a part larger than kMaxArchivePart, whatever size its entry declares.
bool UnpackArchive(const std::string& aArchive, const std::string& aFolder);
// The file-name part of a path written with either kind of separator.
std::string FileNamePart(const std::string& aPath);

}  // namespace firmware
