// "gpio.xml": aliases and labels by module, firmware version and sub-module, walked with the document's
// cursor. Later definitions replace earlier ones, so the most specific one has the last word.
#include "GPIOSignalNames.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "QvLocation.h"
#include "QvXMLDocument.h"

namespace {

// major.minor as one number, minor in thousandths: 2.5 is 2.005 and comes before 2.10.
using Version = int64_t;

Version MakeVersion(int64_t aMajor, int64_t aMinor) { return aMajor * 1000 + aMinor; }

// "%d.%d": a major number alone means minor 0, a text without a leading number version 0.0.
Version ParseVersion(const char* aText) {
  int lMajor = 0;
  int lMinor = 0;
  if (std::sscanf(aText, "%d.%d", &lMajor, &lMinor) < 1) return 0;
  return MakeVersion(lMajor, lMinor);
}

bool DecimalAttribute(QvXMLDocument& aDocument, const char* aName, int& aValue) {
  QvString lText;
  if (aDocument.GetAttribute(aName, lText) != QV_RESULT_OK) return false;
  return std::sscanf(lText.c_str(), "%d", &aValue) == 1;
}

// Calls aVisit at each child element named aName of the cursor's element, in document order; the
// cursor is back at the element after each call and at the end.
template <class Visit>
void ForEachChild(QvXMLDocument& aDocument, const char* aName, Visit&& aVisit) {
  if (aDocument.PushLocation() != QV_RESULT_OK) return;
  if (aDocument.GotoFirstChild() == QV_RESULT_OK) {
    do {
      QvString lName;
      if (aDocument.GetName(lName) != QV_RESULT_OK || std::strcmp(lName.c_str(), aName) != 0) continue;
      if (aDocument.PushLocation() != QV_RESULT_OK) break;
      aVisit();
      aDocument.PopLocation();
    } while (aDocument.GotoNextElement() == QV_RESULT_OK);
  }
  aDocument.PopLocation();
}

// The state of one reading.
class GPIONameContext {
 public:
  GPIONameContext(QvXMLDocument& aDocument, const GPIOIdentity& aIdentity)
      : mDocument(aDocument),
        mIdentity(aIdentity),
        mDeviceVersion(MakeVersion(aIdentity.mVersionMajor, aIdentity.mVersionMinor)) {
    char lSubModule[8];
    std::snprintf(lSubModule, sizeof(lSubModule), "%u", unsigned(aIdentity.mSubModuleID));
    mSubModule = lSubModule;
  }

  // The section's "default" for every device, then its matching modules and versions; false when the
  // section or its "default" is missing.
  template <class Reader>
  bool ReadSection(const char* aSection, Reader aReader) {
    mDocument.PushLocation();
    const bool lFound =
        mDocument.GotoElement(aSection) == QV_RESULT_OK && mDocument.GotoElement("default") == QV_RESULT_OK;
    if (lFound) {
      (this->*aReader)(mDeviceVersion);
      mDocument.GotoParentElement();
      ForEachModuleVersion(aReader);
    }
    mDocument.PopLocation();
    return lFound;
  }

  void ReadAliases(Version aVersion) {
    if (aVersion > mDeviceVersion) return;
    ForEachChild(mDocument, "alias", [&] {
      QvString lName;
      QvString lText;
      if (mDocument.GetAttribute("name", lName) != QV_RESULT_OK) return;
      if (mDocument.GetValue(lText) != QV_RESULT_OK) return;
      mAliases[lName.c_str()] = lText.c_str();
    });
    IntoSubModule(&GPIONameContext::ReadAliases, aVersion);
  }

  void ReadLabels(Version aVersion) {
    if (aVersion > mDeviceVersion) return;
    ForEachChild(mDocument, "input", [&] {
      int lInput = 0;
      if (!DecimalAttribute(mDocument, "id", lInput) || lInput < 0 || lInput >= int(GPIO_INPUT_COUNT)) return;
      // Every "input" replaces its whole row.
      auto& lRow = mLabels[size_t(lInput)];
      size_t lSlot = 0;
      ForEachChild(mDocument, "item", [&] {
        QvString lText;
        if (lSlot >= GPIO_LABEL_COUNT || mDocument.GetValue(lText) != QV_RESULT_OK) return;
        auto lAlias = mAliases.find(lText.c_str());
        lRow[lSlot++] =
            lAlias != mAliases.end() && !lAlias->second.empty() ? QvString(lAlias->second.c_str()) : lText;
      });
      for (; lSlot < GPIO_LABEL_COUNT; ++lSlot) lRow[lSlot] = QvString("");
    });
    IntoSubModule(&GPIONameContext::ReadLabels, aVersion);
  }

  const GPIOLabels& Labels() const { return mLabels; }

 private:
  using Reader = void (GPIONameContext::*)(Version);

  // Each "module" of the device's Module ID in document order: its own definitions for every version,
  // then those of its "version" children.
  void ForEachModuleVersion(Reader aReader) {
    ForEachChild(mDocument, "module", [&] {
      int lModule = 0;
      if (!DecimalAttribute(mDocument, "id", lModule) || lModule != mIdentity.mModuleID) return;
      (this->*aReader)(0);
      ForEachChild(mDocument, "version", [&] {
        QvString lText;
        if (mDocument.GetAttribute("version", lText) != QV_RESULT_OK) return;
        (this->*aReader)(ParseVersion(lText.c_str()));
      });
    });
  }

  // The first "sub_module" child naming the device's Sub Module ID, compared as text.
  void IntoSubModule(Reader aReader, Version aVersion) {
    mDocument.PushLocation();
    if (mDocument.GotoElement("sub_module", "id", mSubModule.c_str()) == QV_RESULT_OK)
      (this->*aReader)(aVersion);
    mDocument.PopLocation();
  }

  QvXMLDocument& mDocument;
  GPIOIdentity mIdentity;
  Version mDeviceVersion;
  std::string mSubModule;
  std::map<std::string, std::string> mAliases;
  GPIOLabels mLabels;
};

}  // namespace

GPIOLabels LoadSignalNames(const std::string& aPath, const GPIOIdentity& aIdentity) {
  QvXMLDocument lDocument(aPath.c_str());
  if (lDocument.LoadDocument() != QV_RESULT_OK) return GPIOLabels{};
  GPIONameContext lContext(lDocument, aIdentity);
  lContext.ReadSection("aliases", &GPIONameContext::ReadAliases);
  if (!lContext.ReadSection("labels", &GPIONameContext::ReadLabels)) return GPIOLabels{};
  return lContext.Labels();
}

std::string GPIOSignalNamesPath() {
  char lFolder[4096] = {};
  if (OstrelBinariesLocation(lFolder, sizeof(lFolder) - 1) != QV_RESULT_OK) return std::string();
  return std::string(lFolder) + "/gpio.xml";
}
