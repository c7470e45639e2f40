// Outside input of the firmware upload: an archive as the user picks it, unpacked into a folder of
// its own, its "Directions.ini" read and the parts it names converted as the upload would.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <qvp/private_profile.h>

#include "FileConversions.h"

// Takes one input through the whole upload path: the bytes become a zip beside a new folder, are
// unpacked into it, and the directions file names the parts that make the image. Boot loader
// records are appended only after ConvertFirmware succeeded, because AppendSRecordImage reads and
// updates the header it wrote. Folder and archive are removed at the end even when a step failed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string lFolder = firmware::MakeUnpackFolder();
  if (lFolder.empty()) return 0;
  const std::string lArchive = lFolder + ".zip";
  const int lFile = open(lArchive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (lFile >= 0 && (aSize == 0 || write(lFile, aData, aSize) == ssize_t(aSize)) && close(lFile) == 0 &&
      firmware::UnpackArchive(lArchive, lFolder)) {
    const std::string lDirections = lFolder + "/Directions.ini";
    const std::string lFirmware = qvp::GetPrivateProfileString("Files", "Firmware", "", lDirections);
    const std::string lBootLoader = qvp::GetPrivateProfileString("Files", "BootLoader", "", lDirections);
    const int lImage = memfd_create("image", MFD_CLOEXEC);
    // UnpackArchive stores entries under the last part of their path, so the name is cut the same
    // way: "parts/a.bin" opens "a.bin" in the folder.
    const int lSource =
        lFirmware.empty() ? -1 : open((lFolder + "/" + firmware::FileNamePart(lFirmware)).c_str(), O_RDONLY);
    bool lConverted = lSource >= 0 && lImage >= 0 && firmware::ConvertFirmware(lSource, lImage);
    const int lRecords = lBootLoader.empty()
                             ? -1
                             : open((lFolder + "/" + firmware::FileNamePart(lBootLoader)).c_str(), O_RDONLY);
    if (lConverted && lRecords >= 0) firmware::AppendSRecordImage(lRecords, lImage);
    for (int lOpen : {lImage, lSource, lRecords})
      if (lOpen >= 0) close(lOpen);
  }
  std::error_code lError;
  // With an error code passed in, a removal that fails is not thrown out of the run.
  std::filesystem::remove_all(lFolder, lError);
  std::filesystem::remove(lArchive, lError);
  return 0;
}
