// Fuzz target of the drivers' settings: any bytes as the performance driver's settings file, read row by
// row through every table as the driver reads it, the general key and an adapter's key and address
// table. A value taken is within its row's range, an address taken as a host's is one, and a refused
// address is refused for a reason; the text parser never reads past its text.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "ParameterList.h"
#include "fuzz_input.h"

namespace {

namespace fp = FastNicParameters;

void CheckRows(const ParameterList& aList) {
  for (uint32_t lRow = 0; lRow < aList.RowCount(); ++lRow) {
    const ParameterList::ParameterDesc& lDesc = aList.Row(lRow);
    uint32_t lNumber = 0;
    aList.Query(lRow, lNumber);
    // A row's default may lie outside its range (a switch's table row has none): only a taken value is
    // held to it.
    if (lNumber != lDesc.mDefault && (lNumber < lDesc.mMinimum || lNumber > lDesc.mMaximum)) abort();
    bool lSwitch = false;
    aList.Query(lRow, lSwitch);
    int64_t lTime = 0;
    aList.Query(lRow, lTime);
    if (lTime > 0) abort();
    std::string lText;
    aList.Query(lRow, lText);
  }
}

void CheckAddresses(const ParameterList& aList) {
  for (uint32_t lRow = 0; lRow < aList.RowCount(); ++lRow) {
    IP::IPAddress lAddress{};
    if (aList.Query(lRow, lAddress, true) && (lAddress.Value() == 0 || lAddress.Value() == 0xFFFFFFFF))
      abort();
  }
  for (const std::string& lName : aList.ValueNames()) {
    std::string lText;
    if (!aList.Query(lName, lText)) continue;
    IP::IPAddress lAddress{};
    const std::string lProblem = ParameterList::AddressProblem(lText, false, lAddress);
    // What the strict reader takes, the driver's own parser reads the same.
    KernelString lParsed(uint32_t(lText.size()));
    IP::IPAddress lAgain{};
    if (lProblem.empty() &&
        (!lParsed.Connect(lText) || !lParsed.ParseIPAddress(lAgain) || lAgain.Value() != lAddress.Value()))
      abort();
  }
}

// The raw text through the driver's text parser, as a line of an address table would reach it.
void ParseRaw(std::string_view aText) {
  KernelString lText(64);
  if (!lText.Connect(aText.substr(0, 64))) abort();
  IP::IPAddress lAddress{};
  lText.ParseIPAddress(lAddress);
  if (lText.Position() > lText.Text().size()) abort();
  Ethernet::EthAddress lMac{};
  lText.Connect(aText.substr(0, 64));
  lText.ParseEthernetAddress(lMac);
  if (lText.Position() > lText.Text().size()) abort();
  lText.Connect(aText.substr(0, 64));
  while (lText.Position() < lText.Text().size()) {
    const uint32_t lBefore = lText.Position();
    lText.ParseHex();
    if (lText.Position() == lBefore) lText.ParseChar(lText.Text()[lBefore]);
    if (lText.Position() <= lBefore || lText.Position() > lText.Text().size()) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  // The machine-wide store in the run's own installation root.
  static const bool sRoot = [] {
    std::filesystem::create_directories(qvfuzz::Folder() + "/Config/Services");
    return setenv("ORVEXGIGE_ROOT", qvfuzz::Folder().c_str(), 1) == 0;
  }();
  (void)sRoot;
  qvfuzz::WriteInput("Config/Services/FastNic.ini", aData, aSize);
  const Ethernet::EthAddress kAdapter{{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}};
  const std::string lAdapter = fp::AdapterKey(kAdapter);
  struct Table {
    const ParameterList::ParameterDesc* mRows;
    uint32_t mCount;
    std::string mKey;
  } const kTables[] = {
      {fp::kGeneral, fp::kGeneralRows, ""},
      {fp::kRing, fp::kRingRows, lAdapter},
      {fp::kNameServer, fp::kNameServerRows, lAdapter},
      {fp::kContextList, fp::kContextListRows, ""},
      {fp::kArp, fp::kArpRows, ""},
      {fp::kUdp, fp::kUdpRows, ""},
      {fp::kNameServer, fp::kNameServerRows, lAdapter + "/Table"},
  };
  for (const Table& lTable : kTables) {
    ParameterList lList(lTable.mRows, lTable.mCount);
    lList.Connect(fp::kService, lTable.mKey);
    CheckRows(lList);
    CheckAddresses(lList);
  }
  ParseRaw(std::string_view(reinterpret_cast<const char*>(aData), aSize));
  return 0;
}
