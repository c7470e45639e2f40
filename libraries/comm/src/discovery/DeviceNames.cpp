// The local device-name file: where it lies, its gate, and reading and writing one device's name.
#include "DeviceNames.h"

#include <sys/stat.h>

#include <filesystem>

#include <qvp/module_path.h>
#include <qvp/profile.h>

#include "QvGate.h"
#include "QvLocation.h"
#include "QvXMLDocument.h"

namespace {

constexpr char kFileName[] = "device_names.xml";
constexpr char kNoFile[] = "Local device name database file does not exist!";

// The gate of every access of the process. Made on first use and never destroyed, so that an access
// during the process's exit still finds it.
QvGate& NamesGate() {
  alignas(QvGate) static unsigned char sStorage[sizeof(QvGate)];
  static QvGate* sGate = new (sStorage) QvGate();
  return *sGate;
}

bool Exists(const std::string& aPath) {
  struct stat lInfo;
  return !aPath.empty() && stat(aPath.c_str(), &lInfo) == 0;
}

QvString Normalized(const QvString& aMAC) {
  std::string lText = aMAC.c_str();
  for (char& c : lText) {
    if (c == '-') c = ':';
  }
  return QvString(lText.c_str());
}

// Records a document failure in aRecord (when given) and returns its code.
QvResult Failed(const QvErrorInterface* aRecord, const QvErrorInterface& aDocument, QvResult aResult) {
  if (aRecord != nullptr) aRecord->SetErrorInfo(aDocument);
  return aResult;
}

QvResult Failed(const QvErrorInterface* aRecord, const char* aMessage, QvResult aResult) {
  if (aRecord != nullptr) aRecord->SetErrorInfo(aMessage, aResult, __FILE__, __LINE__, 0);
  return aResult;
}

// Appends to aTarget's root every "Device" entry (MAC and name) of the file aSource; a source that cannot
// be read adds nothing.
QvResult CopyEntries(const std::string& aSource, QvXMLDocument& aTarget) {
  QvXMLDocument lSource(aSource.c_str());
  if (lSource.LoadDocument() != QV_RESULT_OK || lSource.GotoFirstChild() != QV_RESULT_OK) return QV_RESULT_OK;
  do {
    QvString lElement;
    QvString lMAC;
    QvString lName;
    if (lSource.GetName(lElement) != QV_RESULT_OK || lElement != "Device") continue;
    if (lSource.GetAttribute("MAC", lMAC) != QV_RESULT_OK || lSource.GetValue("Name", lName) != QV_RESULT_OK)
      continue;
    QvResult lResult = aTarget.CreateElement("Device");
    if (lResult == QV_RESULT_OK) lResult = aTarget.SetAttribute("MAC", lMAC);
    if (lResult == QV_RESULT_OK) lResult = aTarget.CreateElement("Name", lName);
    if (lResult == QV_RESULT_OK) lResult = aTarget.GotoParentElement();
    if (lResult != QV_RESULT_OK) return lResult;
  } while (lSource.GotoNextElement() == QV_RESULT_OK);
  return QV_RESULT_OK;
}

// Keeps a copy of a file that cannot be read as "<file>.corrupt" (".corrupt.1", ... when taken), so that
// writing a fresh file over it loses nothing.
bool KeepUnreadable(const std::string& aPath) {
  for (int i = 0; i < 1000; ++i) {
    std::string lKept = aPath + ".corrupt";
    if (i > 0) lKept.append(".").append(std::to_string(i));
    std::error_code lError;
    if (std::filesystem::copy_file(aPath, lKept, std::filesystem::copy_options::none, lError)) return true;
    if (lError != std::errc::file_exists) return false;
  }
  return false;
}

}  // namespace

namespace DeviceNames {

std::string UserFile() {
  // Beside the communication library's per-user profile.
  std::string lProfile = qvp::Profile::User("Durnex Inc.", "Ostrel Communication Library").FileName();
  std::string lFolder = qvp::ParentFolder(lProfile);
  return lFolder.empty() ? std::string() : lFolder + "/" + kFileName;
}

std::string BinariesFile() {
  char lFolder[4096];
  if (OstrelBinariesLocation(lFolder, sizeof(lFolder)) != QV_RESULT_OK) return {};
  return std::string(lFolder) + "/" + kFileName;
}

QvResult Get(const QvErrorInterface* aRecord, const QvString& aMAC, QvString& aName) {
  QvGateLock lLock(NamesGate());
  std::string lUser = UserFile();
  std::string lShipped = BinariesFile();
  std::string lPath = Exists(lUser) || lShipped.empty() ? lUser : lShipped;
  if (lPath.empty()) return Failed(aRecord, kNoFile, QV_RESULT_CANNOT_OPEN_FILE);
  QvString lMAC = Normalized(aMAC);
  QvXMLDocument lDocument(lPath.c_str());
  QvResult lResult = lDocument.LoadDocument();
  if (lResult == QV_RESULT_OK) lResult = lDocument.GotoElement("Device", "MAC", lMAC);
  QvString lName;
  if (lResult == QV_RESULT_OK) lResult = lDocument.GetValue("Name", lName);
  if (lResult != QV_RESULT_OK) return Failed(aRecord, lDocument, lResult);
  aName = lName;
  return QV_RESULT_OK;
}

QvResult Set(const QvErrorInterface* aRecord, const QvString& aMAC, const QvString& aName) {
  QvGateLock lLock(NamesGate());
  std::string lUser = UserFile();
  std::string lShipped = BinariesFile();
  // Without a user folder the binaries folder's file is the only one there is.
  std::string lPath = !lUser.empty() ? lUser : lShipped;
  if (lPath.empty()) return Failed(aRecord, kNoFile, QV_RESULT_CANNOT_OPEN_FILE);

  QvXMLDocument lDocument(lPath.c_str());
  bool lExists = Exists(lPath);
  bool lSeed = lPath == lUser && !lExists && Exists(lShipped);
  QvResult lLoaded = lDocument.LoadDocument();
  if (lLoaded != QV_RESULT_OK) {
    // A file that is there but cannot be read is replaced by a new one, but not lost.
    if (lExists && !KeepUnreadable(lPath)) return Failed(aRecord, lDocument, lLoaded);
    QvResult lResult = lDocument.CreateDocument("Devices", 1, 0);
    if (lResult == QV_RESULT_OK && lSeed) lResult = CopyEntries(lShipped, lDocument);
    if (lResult != QV_RESULT_OK) return Failed(aRecord, lDocument, lResult);
  }

  QvString lMAC = Normalized(aMAC);
  if (lDocument.GotoElement("Device", "MAC", lMAC) == QV_RESULT_OK) {
    QvResult lResult = lDocument.DeleteElement();
    if (lResult != QV_RESULT_OK) return Failed(aRecord, lDocument, lResult);
  }
  if (!aName.empty()) {
    QvResult lResult = lDocument.CreateElement("Device");
    if (lResult == QV_RESULT_OK) lResult = lDocument.SetAttribute("MAC", lMAC);
    if (lResult == QV_RESULT_OK) lResult = lDocument.CreateElement("Name", aName);
    if (lResult != QV_RESULT_OK) return Failed(aRecord, lDocument, lResult);
  }

  if (lPath == lUser) {
    std::error_code lError;
    std::filesystem::create_directories(qvp::ParentFolder(lUser), lError);
  }
  QvResult lResult = lDocument.WriteToFile();
  if (lResult != QV_RESULT_OK) return Failed(aRecord, lDocument, lResult);
  return QV_RESULT_OK;
}

}  // namespace DeviceNames
