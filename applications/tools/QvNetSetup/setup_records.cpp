// The records of the drivers, adapters and bindings.
#include "setup_records.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <QvErrorInfo.h>
#include <QvVersionRecord.h>
#include <qvp/profile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "capabilities.h"

namespace qvsetup {
namespace {

// Turns sysfs entries, service files and module versions into read-only parameter repositories for
// adapters, filter bindings and drivers. The constructors do the reading, so a record shows the
// state at its creation and must be rebuilt to show a change. Driver records are built in layers:
// the base adds the class and instance count, the derived class adds versions, then the status
// rule judges them, and a last pass marks everything read-only. Presence of a parameter often
// carries the meaning, as with "Instance Count" and the removal and update flags. Update and
// Remove work on the files, not on the record.
struct SupportedAdapter {
  uint16_t mDevice;
  const char* mDescription;
  int mKind;  // 7 to 9: PCI Express controllers
};

// Device ids must be unique, since the map built from this table keeps the first row of a repeated
// id. The row order has no other effect.
constexpr SupportedAdapter kSupportedAdapters[] = {
    {0x1008, "Intel PRO/1000 Grabber Adapter (82544 EI)", 3},
    {0x1009, "Intel PRO/1000 Grabber Adapter (82544 EI)", 3},
    {0x100C, "Intel PRO/1000 Grabber Adapter (82544 GC)", 3},
    {0x100D, "Intel PRO/1000 Grabber Adapter (82544 GC)", 3},
    {0x100E, "Intel PRO/1000 Grabber Adapter (82540 EM)", 1},
    {0x100F, "Intel PRO/1000 Grabber Adapter (82545 EM)", 4},
    {0x1010, "Intel PRO/1000 Grabber Adapter (82546 EB)", 5},
    {0x1011, "Intel PRO/1000 Grabber Adapter (82545 EM)", 4},
    {0x1012, "Intel PRO/1000 Grabber Adapter (82546 EB)", 5},
    {0x1013, "Intel PRO/1000 Grabber Adapter (82541 EI)", 2},
    {0x1014, "Intel PRO/1000 Grabber Adapter (82541 ER)", 2},
    {0x1015, "Intel PRO/1000 Grabber Adapter (82540 EM)", 1},
    {0x1016, "Intel PRO/1000 Grabber Adapter (82540 EP)", 1},
    {0x1018, "Intel PRO/1000 Grabber Adapter (82541 EI)", 2},
    {0x1019, "Intel PRO/1000 Grabber Adapter (82547 EI)", 6},
    {0x101A, "Intel PRO/1000 Grabber Adapter (82547 EI)", 6},
    {0x101D, "Intel PRO/1000 Grabber Adapter (82546 EB)", 5},
    {0x101E, "Intel PRO/1000 Grabber Adapter (82540 EP)", 1},
    {0x1026, "Intel PRO/1000 Grabber Adapter (82545 GM)", 4},
    {0x1027, "Intel PRO/1000 Grabber Adapter (82545 GM)", 4},
    {0x1028, "Intel PRO/1000 Grabber Adapter (82545 GM)", 4},
    {0x1075, "Intel PRO/1000 Grabber Adapter (82547 GI)", 6},
    {0x1076, "Intel PRO/1000 Grabber Adapter (82541 GI)", 2},
    {0x1077, "Intel PRO/1000 Grabber Adapter (82541 GI)", 2},
    {0x1078, "Intel PRO/1000 Grabber Adapter (82541 ER)", 2},
    {0x1079, "Intel PRO/1000 Grabber Adapter (82546 EB)", 5},
    {0x107A, "Intel PRO/1000 Grabber Adapter (82546 EB)", 5},
    {0x107B, "Intel PRO/1000 Grabber Adapter (82546 EB)", 5},
    {0x107C, "Intel PRO/1000 Grabber Adapter (82541 PI)", 2},
    {0x108A, "Intel PRO/1000 Grabber Adapter (82546 EB)", 5},
    {0x105E, "Intel PRO/1000 Grabber Adapter (82571 EB)", 7},
    {0x105F, "Intel PRO/1000 Grabber Adapter (82571 EB)", 7},
    {0x1060, "Intel PRO/1000 Grabber Adapter (82571 EB)", 7},
    {0x107D, "Intel PRO/1000 Grabber Adapter (82572 EI)", 8},
    {0x107E, "Intel PRO/1000 Grabber Adapter (82572 EI)", 8},
    {0x107F, "Intel PRO/1000 Grabber Adapter (82572 EI)", 8},
    {0x108B, "Intel PRO/1000 Grabber Adapter (82572 E)", 8},
    {0x108C, "Intel PRO/1000 Grabber Adapter (82572 E)", 8},
    {0x109A, "Intel PRO/1000 Grabber Adapter (82573 L)", 9},
};

struct AdapterKind {
  const char* mDescription;
  bool mPciExpress;
};

// Built once, at the first call, and shared afterwards. The descriptions point to string literals,
// so they stay valid for the program's life.
const std::map<uint16_t, AdapterKind>& SupportedMap() {
  static const std::map<uint16_t, AdapterKind> lMap = [] {
    std::map<uint16_t, AdapterKind> lBuilt;
    // The kind is reduced to one flag: 0x105E with kind 7 becomes PCI Express, 0x100E with kind 1
    // does not.
    for (const SupportedAdapter& lRow : kSupportedAdapters)
      lBuilt.emplace(lRow.mDevice, AdapterKind{lRow.mDescription, lRow.mKind >= 7 && lRow.mKind <= 9});
    return lBuilt;
  }();
  return lMap;
}

// Upper bound of the integer parameters, held as 64 bits because AddParameter is given 64-bit
// limits here.
constexpr int64_t kIntMax = 2147483647;

// The first line of a sysfs file without its line end; empty when it cannot be read.
std::string ReadLine(const std::string& aPath) {
  std::ifstream lFile(aPath);
  std::string lLine;
  if (!lFile || !std::getline(lFile, lLine)) return {};
  while (!lLine.empty() && (lLine.back() == '\n' || lLine.back() == '\r' || lLine.back() == ' '))
    lLine.pop_back();
  return lLine;
}

// A sysfs number ("0x8086", "1"); aFallback when unreadable.
uint32_t ReadNumber(const std::string& aPath, uint32_t aFallback) {
  const std::string lText = ReadLine(aPath);
  if (lText.empty()) return aFallback;
  char* lEnd = nullptr;
  // Base 0 lets the prefix choose: "0x8086" is read as hexadecimal, "1" as decimal, and a bare
  // leading zero means octal.
  const unsigned long lValue = strtoul(lText.c_str(), &lEnd, 0);
  return lEnd != lText.c_str() ? uint32_t(lValue) : aFallback;
}

// The name a symbolic link leads to, without its folders; empty without the link.
std::string LinkTarget(const std::string& aPath) {
  // Reads one link level without requiring the target to exist: "../../../bus/pci/drivers/e1000"
  // gives "e1000".
  std::error_code lError;
  const std::filesystem::path lTarget = std::filesystem::read_symlink(aPath, lError);
  return lError ? std::string() : lTarget.filename().string();
}

// Strips blanks and tabs only. For "  eth0 " the first kept position is 2 and the last 5, so four
// characters are returned.
std::string Trim(std::string aText) {
  const size_t lFirst = aText.find_first_not_of(" \t");
  if (lFirst == std::string::npos) return {};
  const size_t lLast = aText.find_last_not_of(" \t");
  return aText.substr(lFirst, lLast - lFirst + 1);
}

// The format must hold exactly one unsigned conversion; a result over 31 characters is cut.
std::string Format(const char* aFormat, unsigned aValue) {
  char lText[32];
  snprintf(lText, sizeof(lText), aFormat, aValue);
  return lText;
}

}  // namespace

// An unknown name and an empty text both give an empty result, so callers that care about presence
// use HasParameterNamed. Integers and booleans come out in decimal, floating-point values with six
// decimals, 1.5 as "1.500000".
QvString GetParameterText(const QvParameterRepository& aRepository, const QvString& aName) {
  QvString lValue;
  const uint32_t lIndex = aRepository.GetIndex(aName);
  if (lIndex == QV_PARAMETER_INVALID_VALUE) return lValue;
  const uint32_t lType = aRepository.GetParameterTypeByIndex(lIndex);
  if (QvParameterRepository::IsString(lType)) {
    aRepository.GetParameterByIndex(lIndex, lValue);
  } else if (QvParameterRepository::IsFloatingPoint(lType)) {
    double lNumber = 0;
    if (aRepository.GetParameterByIndex(lIndex, lNumber) == QV_RESULT_OK)
      lValue = QvString(std::to_string(lNumber).c_str());
  } else {
    int64_t lNumber = 0;
    if (aRepository.GetParameterByIndex(lIndex, lNumber) == QV_RESULT_OK)
      lValue = QvString(std::to_string(lNumber).c_str());
  }
  return lValue;
}

std::string ParameterText(const QvParameterRepository& aRepository, const char* aName) {
  return GetParameterText(aRepository, QvString(aName)).c_str_ascii();
}

int CompareDriverVersions(const QvString& aInstalled, const QvString& aDelivered, bool aBuildRule) {
  // As "%d.%d.%d.%d" reads: blanks before a number, a sign, digits; the first field that cannot be read
  // ends the reading. Numbers beyond the int range stop at its ends.
  auto lRead = [](const QvString& aText, int(&aFields)[4]) {
    const std::string lText = aText.c_str_ascii();
    size_t lAt = 0;
    for (int lField = 0; lField < 4; ++lField) {
      if (lField > 0) {
        if (lAt >= lText.size() || (lText[lAt] != '.' && lText[lAt] != ',')) return;
        ++lAt;
      }
      while (lAt < lText.size() && isspace(static_cast<unsigned char>(lText[lAt]))) ++lAt;
      bool lNegative = false;
      if (lAt < lText.size() && (lText[lAt] == '-' || lText[lAt] == '+')) lNegative = lText[lAt++] == '-';
      // The caller's zeros stay in this field and the ones after it: "1.2.x.9" reads as 1.2.0.0.
      if (lAt >= lText.size() || !isdigit(static_cast<unsigned char>(lText[lAt]))) return;
      int64_t lValue = 0;
      while (lAt < lText.size() && isdigit(static_cast<unsigned char>(lText[lAt]))) {
        // Capping at 2147483648 after each digit keeps the next multiplication by ten within 64
        // bits however long the number is. The cap is one above the int maximum so that
        // -2147483648 can still be read exactly; the clamp below brings the positive case back to
        // 2147483647.
        lValue = std::min<int64_t>(lValue * 10 + (lText[lAt++] - '0'), int64_t(INT32_MAX) + 1);
      }
      lValue = lNegative ? -lValue : lValue;
      aFields[lField] = int(std::clamp<int64_t>(lValue, INT32_MIN, INT32_MAX));
    }
  };
  int lInstalled[4] = {0, 0, 0, 0}, lDelivered[4] = {0, 0, 0, 0};
  lRead(aInstalled, lInstalled);
  lRead(aDelivered, lDelivered);
  // Under the build rule an installed fourth field above 20000 counts as older than anything
  // delivered, even the identical version. 20000 itself is compared normally.
  if (aBuildRule && lInstalled[3] > 20000) return -1;
  for (int lField = 0; lField < 4; ++lField) {
    if (lInstalled[lField] != lDelivered[lField]) return lInstalled[lField] < lDelivered[lField] ? -1 : 1;
  }
  return 0;
}

// Only the low 16 bits of both ids are compared. aPciExpress is written on success alone, so
// callers must initialise it.
bool IsSupportedAdapter(uint32_t aDeviceId, uint32_t aVendorId, bool& aPciExpress) {
  if ((aVendorId & 0xFFFF) != 0x8086) return false;
  const auto lFound = SupportedMap().find(uint16_t(aDeviceId & 0xFFFF));
  if (lFound == SupportedMap().end()) return false;
  aPciExpress = lFound->second.mPciExpress;
  return true;
}

// Gives an empty text, never null, for an unknown device. The vendor is not looked at here.
const char* SupportedAdapterDescription(uint32_t aDeviceId) {
  const auto lFound = SupportedMap().find(uint16_t(aDeviceId & 0xFFFF));
  return lFound == SupportedMap().end() ? "" : lFound->second.mDescription;
}

// Keeps the order and any repeated names, and drops blank fields: " eth0,,eth1 " gives eth0 and
// eth1.
std::vector<std::string> SplitInterfaceList(std::string_view aText) {
  std::vector<std::string> lNames;
  size_t lStart = 0;
  while (lStart <= aText.size()) {
    size_t lEnd = aText.find(',', lStart);
    if (lEnd == std::string_view::npos) lEnd = aText.size();
    std::string lName = Trim(std::string(aText.substr(lStart, lEnd - lStart)));
    if (!lName.empty()) lNames.push_back(std::move(lName));
    // After the last field lEnd is the text's size, so this step goes one past it and ends the
    // loop. Position size itself is still allowed, as that is the empty field after a trailing
    // comma.
    lStart = lEnd + 1;
  }
  return lNames;
}

// Present means that the file holds an Interfaces value of type text, not that the file exists. An
// empty list is therefore present with no names, while a file with only a version is not. aPresent
// may be null.
std::vector<std::string> ServiceInterfaces(const SetupContext& aContext, const char* aService,
                                           bool* aPresent) {
  const qvp::Profile lProfile(aContext.ServiceFile(aService));
  const std::optional<qvp::ProfileValue> lValue = lProfile.Get("Parameters", "Interfaces");
  const bool lPresent = lValue && lValue->mType == qvp::ProfileType::Text;
  if (aPresent != nullptr) *aPresent = lPresent;
  if (!lPresent) return {};
  return SplitInterfaceList(lValue->mText);
}

// ---------------------------------------------------------------------------------------------------------
// Adapters and bindings

PciAdapter::PciAdapter(const SetupContext& aContext, const std::string& aDevicePath, uint32_t aIndex,
                       uint32_t aDeviceId, uint32_t aVendorId,
                       const std::vector<std::string>& aFastNicInterfaces)
    : QvParameterRepository(QvString("FastNic Network Adapter"), 0) {
  (void)aContext;
  // The folder's name is the PCI address, such as "0000:02:01.0".
  const std::string lAddress = std::filesystem::path(aDevicePath).filename().string();
  // The subsystem device goes in the high half and its vendor in the low half: 0x1001 and 0x8086
  // give 10018086 in the text below. An unreadable file counts as 0.
  const uint32_t lSubsystem = (ReadNumber(aDevicePath + "/subsystem_device", 0) << 16) |
                              (ReadNumber(aDevicePath + "/subsystem_vendor", 0) & 0xFFFF);
  const uint32_t lRevision = ReadNumber(aDevicePath + "/revision", 0);
  char lInstance[128];
  snprintf(lInstance, sizeof(lInstance), "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02X\\%s",
           aVendorId & 0xFFFF, aDeviceId & 0xFFFF, lSubsystem, lRevision & 0xFF, lAddress.c_str());

  std::vector<std::string> lInterfaces;
  std::error_code lError;
  for (const auto& lEntry : std::filesystem::directory_iterator(aDevicePath + "/net", lError))
    lInterfaces.push_back(lEntry.path().filename().string());
  // A device may have several interfaces; the first by name stands for the adapter, and sorting
  // makes that choice repeatable.
  std::sort(lInterfaces.begin(), lInterfaces.end());
  const std::string lInterface = lInterfaces.empty() ? std::string() : lInterfaces.front();

  std::string lService;
  // FastNic's list comes before the kernel's driver link, so a listed interface counts as
  // FastNic's even while the kernel driver is still bound.
  if (std::find(aFastNicInterfaces.begin(), aFastNicInterfaces.end(), lInterface) != aFastNicInterfaces.end())
    lService = "FastNic";
  else
    lService = LinkTarget(aDevicePath + "/driver");

  const uint32_t lAuto = QV_PARAMETER_INVALID_VALUE;
  AddParameter(QvString("Index"), QV_PARAMETER_INTEGER, int64_t(0), kIntMax, lAuto, int64_t(aIndex));
  AddParameter(QvString("Device Instance ID"), QV_PARAMETER_STRING, lAuto, QvString(lInstance));
  // Both limits are the value itself, which leaves no other value in range.
  AddParameter(QvString("Device ID (Int)"), QV_PARAMETER_INTEGER, int64_t(aDeviceId), int64_t(aDeviceId),
               lAuto, int64_t(aDeviceId));
  AddParameter(QvString("Device ID"), QV_PARAMETER_STRING, lAuto,
               QvString(Format("%04X", aDeviceId).c_str()));
  AddParameter(QvString("Vendor ID (Int)"), QV_PARAMETER_INTEGER, int64_t(aVendorId), int64_t(aVendorId),
               lAuto, int64_t(aVendorId));
  AddParameter(QvString("Vendor ID"), QV_PARAMETER_STRING, lAuto,
               QvString(Format("%04X", aVendorId).c_str()));
  // Left out when neither FastNic nor a kernel driver has the device; the counted driver then
  // stays unset too.
  if (!lService.empty())
    AddParameter(QvString("Service"), QV_PARAMETER_STRING, lAuto, QvString(lService.c_str()));
  AddParameter(QvString("Device Description"), QV_PARAMETER_STRING, lAuto,
               QvString(SupportedAdapterDescription(aDeviceId)));
  AddParameter(QvString("Device Class"), QV_PARAMETER_STRING, lAuto, QvString("Ethernet Controller"));
  unsigned lDomain = 0, lBus = 0, lDevice = 0, lFunction = 0;
  // All four parts must be read or the location is omitted. The address is hexadecimal but the
  // text decimal, so "0000:0a:01.0" becomes bus 10, device 1, function 0.
  if (sscanf(lAddress.c_str(), "%x:%x:%x.%x", &lDomain, &lBus, &lDevice, &lFunction) == 4) {
    char lLocation[96];
    snprintf(lLocation, sizeof(lLocation), "PCI bus %u, device %u, function %u", lBus, lDevice, lFunction);
    AddParameter(QvString("LocationInformation"), QV_PARAMETER_STRING, lAuto, QvString(lLocation));
  }
  // A slot of the bus's slot list whose address is the device's without its function.
  const std::string lSlotAddress = lAddress.substr(0, lAddress.rfind('.'));
  for (const auto& lSlot : std::filesystem::directory_iterator(aContext.mSysfs + "/bus/pci/slots", lError)) {
    if (ReadLine(lSlot.path().string() + "/address") != lSlotAddress) continue;
    char* lEnd = nullptr;
    const std::string lName = lSlot.path().filename().string();
    const unsigned long lNumber = strtoul(lName.c_str(), &lEnd, 10);
    // The whole slot name must be a number: "3" is taken, while "3-1" is passed over and the
    // search goes on.
    if (*lEnd == '\0' && lNumber <= 65535) {
      AddParameter(QvString("Slot"), QV_PARAMETER_INTEGER, int64_t(0), int64_t(65535), lAuto,
                   int64_t(lNumber));
      break;
    }
  }
  AddParameter(QvString("Interface"), QV_PARAMETER_STRING, lAuto, QvString(lInterface.c_str()));

  if (!lService.empty()) {
    bool lExpress = false;
    IsSupportedAdapter(aDeviceId, aVendorId, lExpress);
    // Anything but FastNic is counted by the controller's kind, not by the driver's name: device
    // 0x105E under the kernel's e1000e counts as "e1express".
    mCountedDriver = lService == "FastNic" ? "FastNic" : lExpress ? "e1express" : "e1000";
  }
  // Runs last because it reaches only parameters already added. Those with "(Int)" in their name
  // are hidden as well.
  for (uint32_t lIndex = 0; lIndex < GetParameterCount(); ++lIndex) {
    const bool lInternal = GetParameterNameByIndex(lIndex).find(QvString("(Int)")) != QvString::npos;
    SetAttributesByIndex(lIndex, GetAttributesByIndex(lIndex) | QV_PARAMETER_ATTRIBUTE_READ_ONLY |
                                     (lInternal ? uint32_t(QV_PARAMETER_ATTRIBUTE_HIDDEN) : 0u));
  }
}

NetworkBinding::NetworkBinding(const SetupContext& aContext, const std::string& aInterface, bool aEnabled,
                               int64_t aToken)
    : QvParameterRepository(QvString("Network Adapter"), 0) {
  const std::string lNet = aContext.mSysfs + "/class/net/" + aInterface;
  const uint32_t lAuto = QV_PARAMETER_INVALID_VALUE;
  AddParameter(QvString("Index"), QV_PARAMETER_INTEGER, int64_t(0), kIntMax, lAuto, int64_t(0));
  AddParameter(QvString("Network Binding Path Depth"), QV_PARAMETER_INTEGER, int64_t(0), kIntMax, lAuto,
               int64_t(2));
  AddParameter(QvString("Network Display Name"), QV_PARAMETER_STRING, lAuto, QvString(aInterface.c_str()));
  AddParameter(QvString("Network Component Description"), QV_PARAMETER_STRING, lAuto,
               QvString(("Ethernet interface " + aInterface).c_str()));
  // An interface without a device link, such as a virtual one, gets empty texts here and for the
  // device node.
  AddParameter(QvString("Network Component Id"), QV_PARAMETER_STRING, lAuto,
               QvString(LinkTarget(lNet + "/device/driver").c_str()));
  AddParameter(QvString("Network PnP Device Node Id"), QV_PARAMETER_STRING, lAuto,
               QvString(LinkTarget(lNet + "/device").c_str()));
  // ListText compares this value's text with "1" to print Enabled.
  AddParameter(QvString("Network Binding Path State"), QV_PARAMETER_BOOL, int64_t(0), int64_t(1), lAuto,
               int64_t(aEnabled ? 1 : 0));
  AddParameter(QvString("Network Binding Path Token"), QV_PARAMETER_STRING, lAuto,
               QvString(("CorvelFilter->" + aInterface).c_str()));
  AddParameter(QvString("Path Object"), QV_PARAMETER_INTEGER, INT64_MIN, INT64_MAX, lAuto, aToken);
  for (uint32_t lIndex = 0; lIndex < GetParameterCount(); ++lIndex) {
    // The hidden parameter is found by position: "Path Object" must stay the last one added, or
    // another would be hidden in its place.
    const bool lHidden = lIndex + 1 == GetParameterCount();
    SetAttributesByIndex(lIndex, GetAttributesByIndex(lIndex) | QV_PARAMETER_ATTRIBUTE_READ_ONLY |
                                     (lHidden ? uint32_t(QV_PARAMETER_ATTRIBUTE_HIDDEN) : 0u));
  }
}

// Without an installed filter the repository has no parameters at all. The instance count set here
// is what FilterDriver passes on as its own.
FilterComponent::FilterComponent(bool aInstalled)
    : QvParameterRepository(QvString("Universal IP Filter Driver"), 0) {
  if (aInstalled) {
    const uint32_t lAuto = QV_PARAMETER_INVALID_VALUE;
    AddParameter(QvString("Network Bind Name"), QV_PARAMETER_STRING, lAuto, QvString("CorvelFilter"));
    AddParameter(QvString("Network Display Name"), QV_PARAMETER_STRING, lAuto,
                 QvString("Universal IP Filter Driver"));
    AddParameter(QvString("Network Component Id"), QV_PARAMETER_STRING, lAuto, QvString("CorvelFilter"));
    mInstanceCount = 1;
  }
  for (uint32_t lIndex = 0; lIndex < GetParameterCount(); ++lIndex)
    SetAttributesByIndex(lIndex, GetAttributesByIndex(lIndex) | QV_PARAMETER_ATTRIBUTE_READ_ONLY);
}

// ---------------------------------------------------------------------------------------------------------
// Drivers

InstallableDriver::InstallableDriver(const SetupContext& aContext, const char* aName, const char* aClassGuid,
                                     uint32_t aInstanceCount)
    : QvParameterRepository(QvString(aName), 0), mContext(aContext) {
  if (aClassGuid != nullptr && *aClassGuid != '\0') AddText("Device Class GUID", aClassGuid);
  // A zero count adds nothing, so the mere presence of "Instance Count" means in use;
  // E1000Driver::Remove and HimemDriver's constructor rely on that.
  if (aInstanceCount > 0)
    AddParameter(QvString("Instance Count"), QV_PARAMETER_INTEGER, int64_t(0), kIntMax,
                 QV_PARAMETER_INVALID_VALUE, int64_t(aInstanceCount));
  // Covers only what has been added so far. Derived constructors add more and must call it again
  // at their end.
  MakeReadOnly();
}

void InstallableDriver::AddText(const char* aName, const std::string& aValue) {
  AddParameter(QvString(aName), QV_PARAMETER_STRING, QV_PARAMETER_INVALID_VALUE, QvString(aValue.c_str()));
}

// A flag is an empty, hidden text whose presence is the message. It has to be tested with
// HasParameterNamed, since its text reads the same as that of a missing parameter.
void InstallableDriver::AddFlag(const char* aName) {
  AddText(aName, "");
  SetAttributes(QvString(aName), GetAttributes(QvString(aName)) | QV_PARAMETER_ATTRIBUTE_HIDDEN);
}

// The installed version comes from the service file, the new one from the delivered module. Each
// is added only when it could be read, and ApplyStatusRule draws its conclusions from the absence,
// so this has to run first.
void InstallableDriver::AddVersions(const char* aService) {
  const qvp::Profile lProfile(mContext.ServiceFile(aService));
  const std::optional<qvp::ProfileValue> lInstalled = lProfile.Get("Service", "Version");
  if (lInstalled && lInstalled->mType == qvp::ProfileType::Text)
    AddText("Installed Version", lInstalled->mText);
  std::string lDelivered;
  if (QvReadFileVersion(mContext.ModuleFile(aService), lDelivered)) AddText("New Version", lDelivered);
}

void InstallableDriver::ApplyStatusRule(bool aBuildRule, bool aProgramsLackCapabilities) {
  const char* lStatus = "OK";
  bool lRecommend = false;
  // The order of the cases matters: versions are compared only once both are known to be there.
  if (!HasParameterNamed(*this, "Installed Version")) {
    lStatus = "Not installed!";
  } else if (!HasParameterNamed(*this, "New Version")) {
    lStatus = "A Driver version is not attached to driver tool!";
  } else if (aProgramsLackCapabilities ||
             CompareDriverVersions(GetParameterText(*this, QvString("Installed Version")),
                                   GetParameterText(*this, QvString("New Version")), aBuildRule) < 0) {
    // Missing capabilities lead here even with equal versions, because CapabilityDriver::Update is
    // what grants them.
    lStatus = "OK, but update to newer version is recommended!";
    lRecommend = true;
  }
  AddText("Status", lStatus);
  if (lRecommend) AddFlag("Update Recommended");
}

void InstallableDriver::MakeReadOnly() {
  // The bit is added to the existing attributes, so flags that AddFlag has hidden stay hidden and
  // repeated calls do no harm.
  for (uint32_t lIndex = 0; lIndex < GetParameterCount(); ++lIndex)
    SetAttributesByIndex(lIndex, GetAttributesByIndex(lIndex) | QV_PARAMETER_ATTRIBUTE_READ_ONLY);
}

QvResult InstallableDriver::RequirePrivilege() const {
  if (mContext.mPrivileged) return QV_RESULT_OK;
  return QV_FAIL(this, kNotRootText, QV_RESULT_STATE_ERROR);
}

// The delivered version is read before anything is created, so an unreadable module leaves the
// configuration untouched.
QvResult InstallableDriver::RecordVersion(const char* aService) {
  std::string lDelivered;
  if (!QvReadFileVersion(mContext.ModuleFile(aService), lDelivered))
    return QV_FAIL(this, "Could not read the version of the new driver file!", QV_RESULT_INTERNAL_ERROR);
  std::error_code lError;
  // A failure is not examined here; it shows up when the version cannot be written below.
  std::filesystem::create_directories(mContext.mRoot + "/Config/Services", lError);
  qvp::Profile lProfile(mContext.ServiceFile(aService));
  if (!lProfile.SetText("Service", "Version", lDelivered))
    return SetErrorInfo("Could not record the driver's version!", QV_RESULT_INTERNAL_ERROR, __FILE__,
                        __LINE__, uint32_t(errno));
  return QV_RESULT_OK;
}

// Common base of FastNic and the filter, whose programs need network capabilities. Versions must
// come before the status rule, and the derived constructors read "Driver File Path" afterwards.
CapabilityDriver::CapabilityDriver(const SetupContext& aContext, const char* aName, const char* aClassGuid,
                                   const char* aService, uint32_t aInstanceCount)
    : InstallableDriver(aContext, aName, aClassGuid, aInstanceCount), mService(aService) {
  AddVersions(aService);
  struct stat lStat {};
  // Installed here means that the service file exists, whatever it holds. The path is added even
  // when it is not, as an empty text, which is what the derived classes test.
  const bool lInstalled = stat(aContext.ServiceFile(aService).c_str(), &lStat) == 0;
  AddText("Driver File Path", lInstalled ? aContext.ModuleFile(aService) : std::string());
  // The programs are checked only when a version is recorded, as the status of an uninstalled
  // driver does not depend on them.
  ApplyStatusRule(true, HasParameterNamed(*this, "Installed Version") && ProgramsLackCapabilities(aContext));
}

QvResult CapabilityDriver::Update(SetupParent* /*aParent*/) {
  if (QvResult lResult = RequirePrivilege(); lResult != QV_RESULT_OK) return lResult;
  // Read up front so that a missing module stops the update before any capability is granted. The
  // version is recorded last; a failed grant therefore leaves the old one in place.
  std::string lDelivered;
  if (!QvReadFileVersion(mContext.ModuleFile(mService), lDelivered))
    return QV_FAIL(this, "Could not read the version of the new driver file!", QV_RESULT_INTERNAL_ERROR);
  const std::string lProblem = GrantNetworkCapabilities(mContext);
  if (!lProblem.empty()) return QV_FAIL(this, lProblem.c_str(), QV_RESULT_INTERNAL_ERROR);
  return RecordVersion(mService);
}

QvResult CapabilityDriver::Remove(SetupParent* /*aParent*/) {
  if (QvResult lResult = RequirePrivilege(); lResult != QV_RESULT_OK) return lResult;
  // The count dates from the record's construction. After a binding changes, the drivers must be
  // rebuilt before this check sees it.
  int64_t lCount = 0;
  if (HasParameterNamed(*this, "Instance Count") &&
      GetParameter(QvString("Instance Count"), lCount) == QV_RESULT_OK && lCount > 0)
    return QV_FAIL(this, kInUseText, QV_RESULT_STATE_ERROR);
  const std::string lFile = mContext.ServiceFile(mService);
  // A file that is already gone counts as removed, so the capability step below still runs.
  if (unlink(lFile.c_str()) != 0 && errno != ENOENT)
    return SetErrorInfo("Could not remove the driver service key!", QV_RESULT_INTERNAL_ERROR, __FILE__,
                        __LINE__, uint32_t(errno));
  // The capabilities serve both engines: they go with the last of them.
  struct stat lStat {};
  // This driver's own file is gone by now, so the test turns on the other engine's. Removing
  // FastNic while the CorvelFilter file exists leaves the capabilities in place.
  if (stat(mContext.ServiceFile("FastNic").c_str(), &lStat) != 0 &&
      stat(mContext.ServiceFile("CorvelFilter").c_str(), &lStat) != 0) {
    const std::string lProblem = RevokeNetworkCapabilities(mContext);
    if (!lProblem.empty()) return QV_FAIL(this, lProblem.c_str(), QV_RESULT_INTERNAL_ERROR);
  }
  return QV_RESULT_OK;
}

FastNicDriver::FastNicDriver(const SetupContext& aContext, uint32_t aAdapterCount)
    : CapabilityDriver(aContext, "FastNic", "{ff646f80-8def-11d2-9449-00105a075f6b}", "FastNic",
                       aAdapterCount) {
  // Removal is offered only with a service file present and no adapter counted for FastNic.
  if (aAdapterCount == 0 && !ParameterText(*this, "Driver File Path").empty()) AddFlag("Remove Permitted");
  MakeReadOnly();
}

// The component counts 1 once an interface list is recorded. Removal is therefore offered for a
// service file without such a list, for instance one that holds only a version.
FilterDriver::FilterDriver(const SetupContext& aContext, const FilterComponent& aComponent)
    : CapabilityDriver(aContext, "Universal IP Filter Driver", "{4D36E972-E325-11CE-BFC1-08002BE10318}",
                       "CorvelFilter", aComponent.InstanceCount()) {
  // A filter that is not installed has nothing to remove.
  if (aComponent.InstanceCount() == 0 && !ParameterText(*this, "Driver File Path").empty())
    AddFlag("Remove Permitted");
  MakeReadOnly();
}

E1000Driver::E1000Driver(const SetupContext& aContext, uint32_t aAdapterCount, bool aExpress)
    : InstallableDriver(aContext, aExpress ? "E1Express" : "E1000", "{4D36E972-E325-11CE-BFC1-08002BE10318}",
                        aAdapterCount) {
  const std::string lModule = aContext.mSysfs + "/module/" + (aExpress ? "e1000e" : "e1000");
  std::string lVersion = ReadLine(lModule + "/version");
  struct stat lStat {};
  // A loaded module need not publish a version; the kernel's release then stands in for it.
  // Without the module's folder no version is added, and the status becomes "Not installed!".
  if (lVersion.empty() && stat(lModule.c_str(), &lStat) == 0) {
    struct utsname lSystem {};
    if (uname(&lSystem) == 0) lVersion = lSystem.release;
  }
  if (!lVersion.empty()) AddText("Installed Version", lVersion);
  // No "New Version" is ever added here, so an installed driver gets the status that no version is
  // attached, and no update is recommended.
  ApplyStatusRule(false);
  MakeReadOnly();
}

// Removes nothing in any case; the code tells the caller why: a state error for missing privilege
// or a driver in use, otherwise not supported.
QvResult E1000Driver::Remove(SetupParent* /*aParent*/) {
  if (QvResult lResult = RequirePrivilege(); lResult != QV_RESULT_OK) return lResult;
  if (HasParameterNamed(*this, "Instance Count")) return QV_FAIL(this, kInUseText, QV_RESULT_STATE_ERROR);
  return QV_FAIL(this, "QvNetSetup does not remove kernel drivers.", QV_RESULT_NOT_SUPPORTED);
}

// The kernel's driver comes with the kernel: the user is told the steps, nothing is updated here.
QvResult E1000Driver::Update(SetupParent* aParent) {
  // The parent may be null, in which case no text is shown. The aborted code tells the caller that
  // no update took place.
  if (aParent != nullptr) aParent->Tell(kIntelUpdateText);
  return QV_RESULT_ABORTED;
}

// Works out from the files alone whether the pool counts as running; no process is asked. Both the
// service file and the delivered module must exist.
bool PoolServiceRunning(const SetupContext& aContext) {
  const std::string lFile = aContext.ServiceFile("AmbrelHighMem");
  struct stat lStat {};
  if (stat(lFile.c_str(), &lStat) != 0 || stat(aContext.ModuleFile("AmbrelHighMem").c_str(), &lStat) != 0)
    return false;
  const qvp::Profile lProfile(lFile);
  // A missing Start reads as 2 and a missing Stopped as 0, so neither prevents running. A missing
  // PoolSize reads as 0 and does: a file with only a version is installed but not running.
  return lProfile.GetInteger("Service", "Start", 2) != 4 &&
         lProfile.GetInteger("Service", "Stopped", 0) != 1 &&
         lProfile.GetInteger("Parameters", "PoolSize", 0) > 0;
}

// Has no class GUID, hence the null. The instance count is 1 or 0 depending on whether the service
// runs.
HimemDriver::HimemDriver(const SetupContext& aContext)
    : InstallableDriver(aContext, "High Memory Driver", nullptr, PoolServiceRunning(aContext) ? 1 : 0) {
  AddVersions("AmbrelHighMem");
  const bool lInstalled = std::filesystem::exists(aContext.ServiceFile("AmbrelHighMem"));
  AddText("Driver File Path", lInstalled ? aContext.ModuleFile("AmbrelHighMem") : std::string());
  ApplyStatusRule(true);
  // Removal is offered for an installed service that is not running.
  if (!HasParameterNamed(*this, "Instance Count") && lInstalled) AddFlag("Remove Permitted");
  MakeReadOnly();
}

// The service file is the driver's one installed file: the service, its start-up type and the pool's
// size go with it.
QvResult HimemDriver::Remove(SetupParent* /*aParent*/) {
  if (QvResult lResult = RequirePrivilege(); lResult != QV_RESULT_OK) return lResult;
  // Looks at the files again instead of the record's count, so a service started or stopped since
  // the last scan is judged by its present state.
  if (PoolServiceRunning(mContext)) return QV_FAIL(this, kInUseText, QV_RESULT_STATE_ERROR);
  if (unlink(mContext.ServiceFile("AmbrelHighMem").c_str()) != 0 && errno != ENOENT)
    return SetErrorInfo("Could not remove the driver file from the system!", QV_RESULT_INTERNAL_ERROR,
                        __FILE__, __LINE__, uint32_t(errno));
  return QV_RESULT_OK;
}

// Records the version and grants no capabilities. Where the service file is missing, writing the
// version creates it, and the driver then counts as installed.
QvResult HimemDriver::Update(SetupParent* /*aParent*/) {
  if (QvResult lResult = RequirePrivilege(); lResult != QV_RESULT_OK) return lResult;
  return RecordVersion("AmbrelHighMem");
}

}  // namespace qvsetup
