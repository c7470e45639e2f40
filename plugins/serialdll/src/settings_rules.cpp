// The plug-in's rules that need no object: the DriverPath keys, the transfer parameters file and the
// loading rule for serial libraries.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <qvp/module_path.h>
#include <qvp/private_profile.h>
#include <qvp/unicode.h>

#include "SerialDllBridge.h"

namespace serialdll {

using namespace qvp::com;

namespace {

// Folds only the letters A to Z, on both sides, so the match depends on no locale and other
// characters must be equal as they stand. The length test comes first because the loop indexes
// aText by the prefix's length.
bool StartsWithNoCase(std::u16string_view aText, std::u16string_view aPrefix) {
  if (aText.size() < aPrefix.size()) return false;
  for (size_t i = 0; i < aPrefix.size(); ++i) {
    char16_t a = aText[i];
    char16_t b = aPrefix[i];
    if (a >= u'A' && a <= u'Z') a = char16_t(a - u'A' + u'a');
    if (b >= u'A' && b <= u'Z') b = char16_t(b - u'A' + u'a');
    if (a != b) return false;
  }
  return true;
}

// The block a key names by its prefix; -1 for neither.
int KindOfKey(std::u16string_view aKey) {
  // The result indexes the blocks in LoadDriverPath and SaveDriverPath, so these numbers and the
  // order of the blocks must change together. Only the prefix counts: "gige.X" gives 1 whatever
  // follows the dot.
  if (StartsWithNoCase(aKey, u"CameraLink.")) return 0;
  if (StartsWithNoCase(aKey, u"GigE.")) return 1;
  return -1;
}

void SetPath(CameraLinkSettings& aBlock, const char16_t* aText, size_t aLength) {
  // One place is kept for the terminating zero, which SaveDriverPath and DriverPathUtf8 rely on to
  // find the end. A longer text is cut to kMaxPath - 1 units and no error is reported.
  const size_t lCopied = std::min(aLength, kMaxPath - 1);
  std::copy(aText, aText + lCopied, aBlock.DriverPath);
  aBlock.DriverPath[lCopied] = 0;
}

// Others may replace a file they can write (a folder only without its sticky bit), or one that belongs
// to another user than this one or root.
bool SafeEntry(const std::string& aPath, bool aFolder) {
  struct stat lStat {};
  // An entry that cannot be examined is refused. stat follows symbolic links, so the type, mode
  // and owner tested below are those of the target.
  if (stat(aPath.c_str(), &lStat) != 0) return false;
  if (aFolder ? !S_ISDIR(lStat.st_mode) : !S_ISREG(lStat.st_mode)) return false;
  if ((lStat.st_mode & S_IWOTH) != 0 && (!aFolder || (lStat.st_mode & S_ISVTX) == 0)) return false;
  return lStat.st_uid == 0 || lStat.st_uid == geteuid();
}

}  // namespace

// Key and type are judged before anything is written, so a call that fails leaves the earlier path
// in its block.
HRESULT LoadDriverPath(SettingsBlocks& aBlocks, std::u16string_view aKey, const VARIANT& aValue) {
  const int lKind = KindOfKey(aKey);
  if (lKind < 0) return E_INVALIDARG;
  CameraLinkSettings& lBlock = aBlocks[lKind];
  if (aValue.vt == VT_NULL) {
    lBlock.DriverPath[0] = 0;
  } else if (aValue.vt == VT_BSTR) {
    // A null BSTR stands for an empty string by convention, so it clears the path just as VT_NULL
    // does.
    if (aValue.bstrVal == nullptr)
      lBlock.DriverPath[0] = 0;
    else
      SetPath(lBlock, aValue.bstrVal, SysStringLen(aValue.bstrVal));
  } else {
    return E_INVALIDARG;
  }
  return S_OK;
}

HRESULT SaveDriverPath(const SettingsBlocks& aBlocks, std::u16string_view aKey, VARIANT* aValue) {
  const int lKind = KindOfKey(aKey);
  if (lKind < 0 || aValue == nullptr) return E_INVALIDARG;
  // The copy is made before the old value is cleared, so running out of memory leaves aValue as it
  // was. VariantClear looks at the old type, so the caller must pass an initialised VARIANT; it
  // then owns the new string.
  BSTR lText = SysAllocString(aBlocks[lKind].DriverPath);
  if (lText == nullptr) return E_OUTOFMEMORY;
  VariantClear(aValue);
  aValue->vt = VT_BSTR;
  aValue->bstrVal = lText;
  return S_OK;
}

std::string DriverPathUtf8(const CameraLinkSettings& aBlock) {
  const std::u16string_view lPath(aBlock.DriverPath);
  return qvp::Utf16ToUtf8(reinterpret_cast<const uint16_t*>(lPath.data()), lPath.size());
}

void SetDriverPath(CameraLinkSettings& aBlock, std::string_view aUtf8) {
  const std::u16string lText = qvp::Utf8ToUtf16(aUtf8.data(), aUtf8.size());
  SetPath(aBlock, lText.data(), lText.size());
}

TransferParameters ReadTransferParameters(const std::string& aFile) {
  // The values a new TransferParameters starts with serve as the defaults handed to each lookup in
  // lRead.
  TransferParameters lParameters;
  auto lRead = [&aFile](const char* aSection, TransferDirection& aDirection) {
    auto lNumber = [&](const char* aKey, uint32_t aDefault) {
      return static_cast<uint32_t>(
          qvp::GetPrivateProfileInt(aSection, aKey, static_cast<int32_t>(aDefault), aFile));
    };
    aDirection.MaxTimeout = lNumber("MaxTimeout", aDirection.MaxTimeout);
    aDirection.MinTimeout = lNumber("MinTimeout", aDirection.MinTimeout);
    // A size of 0 in the file becomes 1, so the buffer size is never zero.
    aDirection.BuffSize = std::max<uint32_t>(1, lNumber("BuffSize", aDirection.BuffSize));
    aDirection.ZeroBufferOnError = lNumber("ZeroBufferOnError", aDirection.ZeroBufferOnError);
  };
  lRead("ClSerWrite_params", lParameters.Write);
  lParameters.Write.CL11TimeoutAsError =
      static_cast<uint32_t>(qvp::GetPrivateProfileInt("ClSerWrite_params", "CL11TimeoutAsError", 0, aFile));
  lRead("ClSerRead_params", lParameters.Read);
  // The read direction's flag has always lived in a section of this spelling; files in use keep it.
  lParameters.Read.CL11TimeoutAsError =
      static_cast<uint32_t>(qvp::GetPrivateProfileInt("ClSerReade_params", "CL11TimeoutAsError", 0, aFile));
  return lParameters;
}

std::string TransferParametersFile() {
  char lProgram[PATH_MAX] = {};
  // readlink writes no terminating zero, so the string is built from the returned length.
  const ssize_t lLength = readlink("/proc/self/exe", lProgram, sizeof(lProgram) - 1);
  const std::string lFolder = lLength > 0 ? qvp::ParentFolder(std::string(lProgram, size_t(lLength))) : "";
  // Without a known program folder the bare file name is used, which is then looked up from the
  // working directory.
  return lFolder.empty() ? std::string(kParametersFile) : lFolder + "/" + kParametersFile;
}

// The minimum is applied last and so wins if the limits cross. A chunk of 100 asks for 110; a
// MaxTimeout of 50 cuts that to 50, and a MinTimeout of 200 then raises it to 200.
uint32_t CallTimeout(const TransferDirection& aDirection, uint32_t aChunk) {
  uint32_t lTimeout = aChunk + 10;
  if (lTimeout > aDirection.MaxTimeout) lTimeout = aDirection.MaxTimeout;
  if (lTimeout < aDirection.MinTimeout) lTimeout = aDirection.MinTimeout;
  return lTimeout;
}

bool IsLoadableLibrary(const std::string& aPath) {
  // A relative path would name different files depending on the working directory.
  if (aPath.empty() || aPath[0] != '/') return false;
  const std::string lFolder = qvp::ParentFolder(aPath);
  return SafeEntry(aPath, false) && SafeEntry(lFolder.empty() ? "/" : lFolder, true);
}

}  // namespace serialdll
