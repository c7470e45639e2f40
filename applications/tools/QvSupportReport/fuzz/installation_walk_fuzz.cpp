// Fuzz target of the support report's walk of an installation: any bytes as a description of a tree
// (one entry a line: "d NAME" a folder, "f NAME TEXT" a file, "l NAME TARGET" a symbolic link, "p NAME"
// a FIFO), made fresh under the run's folder and walked as the report walks the installation root: its
// listing, its programs' and libraries' versions and the driver's settings. The walk ends (links that
// loop, FIFOs and devices never hold it), every line it writes ends in CR LF, and nothing outside the
// tree is read: a file beside the root holds a secret that must never show.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "fuzz_input.h"
#include "support_report.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "secret-outside-the-root";

// A path below the root from the description's name: its parts as written, with no empty, "." or ".."
// part, so that every entry lands inside the tree.
std::string Inside(const std::string& aRoot, const std::string& aName) {
  std::string lPath = aRoot;
  std::stringstream lParts(aName);
  std::string lPart;
  int lDepth = 0;
  while (std::getline(lParts, lPart, '/') && lDepth < 8) {
    if (lPart.empty() || lPart == "." || lPart == "..") continue;
    lPath += "/" + lPart.substr(0, 64);
    ++lDepth;
  }
  return lPath;
}

// Whether the folders that lead to aPath below the root are folders, or not there yet. An entry is
// never made through a link of the description (one to "/" would put it outside the tree), nor below a
// file: such a line describes nothing and is skipped.
bool MadeInPlace(const std::string& aRoot, const std::string& aPath) {
  const fs::path lBelow = fs::path(aPath.substr(aRoot.size() + 1)).parent_path();
  fs::path lFolder = aRoot;
  for (const fs::path& lPart : lBelow) {
    lFolder /= lPart;
    std::error_code lError;
    const fs::file_status lStatus = fs::symlink_status(lFolder, lError);
    if (!fs::exists(lStatus)) return true;  // made afresh from here on
    if (!fs::is_directory(lStatus)) return false;
  }
  return true;
}

// The file's text, never through a link of the description; false when it cannot be made.
bool WriteFile(const std::string& aPath, const std::string& aText) {
  const int lFile = open(aPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lFile < 0) return false;
  const bool lWritten = write(lFile, aText.data(), aText.size()) == ssize_t(aText.size());
  close(lFile);
  return lWritten;
}

void MakeEntry(const std::string& aRoot, const std::string& aLine) {
  if (aLine.size() < 3 || aLine[1] != ' ') return;
  const size_t lSpace = aLine.find(' ', 2);
  const std::string lName = aLine.substr(2, lSpace == std::string::npos ? std::string::npos : lSpace - 2);
  const std::string lRest = lSpace == std::string::npos ? std::string() : aLine.substr(lSpace + 1);
  const std::string lPath = Inside(aRoot, lName);
  if (lPath == aRoot || !MadeInPlace(aRoot, lPath)) return;
  std::error_code lError;
  fs::create_directories(fs::path(lPath).parent_path(), lError);
  switch (aLine[0]) {
    case 'd':
      fs::create_directories(lPath, lError);
      break;
    case 'f': {
      // "\n" in the text is a line end, so that one line describes a settings file of several.
      std::string lText;
      for (size_t i = 0; i < lRest.size(); ++i) {
        const bool lLineEnd = lRest[i] == '\\' && i + 1 < lRest.size() && lRest[i + 1] == 'n';
        lText += lLineEnd ? '\n' : lRest[i];
        i += lLineEnd ? 1 : 0;
      }
      // A name the tree already holds as a folder, a link or a FIFO makes no file: skipped.
      WriteFile(lPath, lText);
      break;
    }
    case 'l':
      // The target as written: outside the tree, absolute, a loop, a device.
      fs::create_symlink(lRest, lPath, lError);
      break;
    case 'p':
      mkfifo(lPath.c_str(), 0600);
      break;
    default:
      break;
  }
}

void CheckLines(const std::string& aText) {
  if (aText.find(kSecret) != std::string::npos) abort();
  for (size_t i = 0; i < aText.size(); ++i)
    if (aText[i] == '\n' && (i == 0 || aText[i - 1] != '\r')) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  // A description that spells the secret itself (a file of that name in the tree) may show it rightly.
  const std::string lInput(reinterpret_cast<const char*>(aData), aSize);
  if (lInput.find(kSecret) != std::string::npos) return 0;
  const std::string lRoot = qvfuzz::Folder() + "/root";
  std::error_code lError;
  fs::remove_all(lRoot, lError);
  fs::create_directories(lRoot + "/bin", lError);
  fs::create_directories(lRoot + "/Binaries", lError);
  // Beside the root: what a link out of the tree leads to, in a form each reader would show.
  const std::string lOutside =
      std::string("[Parameters]\nLeak=text:") + kSecret + "\n<?xml version=\"1.0\"?><x>" + kSecret + "</x>\n";
  qvfuzz::WriteInput("outside.ini", reinterpret_cast<const uint8_t*>(lOutside.data()), lOutside.size());
  std::stringstream lLines(lInput);
  std::string lLine;
  for (int lCount = 0; std::getline(lLines, lLine) && lCount < 64; ++lCount) MakeEntry(lRoot, lLine);

  std::string lText;
  qvreport::ListFolder(lRoot, lText);
  qvreport::ListVersions(lRoot, lText);
  qvreport::RegKey lKey;
  if (qvreport::ReadFastNicKey(lRoot, lKey)) qvreport::DumpKey(lKey, 0, lText);
  CheckLines(lText);
  return 0;
}
