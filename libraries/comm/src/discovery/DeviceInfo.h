// DeviceInfo: the settings of one device entry of a configuration, with the parameter declarations
// and checks that the configuration shares for its mirrored parameters.
#pragma once

#include <qvp/visibility.h>

#include "DeviceParameterIDs.h"
#include "QvConfig.h"
#include "QvPersistentRepository.h"

class QvXMLDocument;

class QV_INTERNAL DeviceInfo : public QvPersistentRepository {
 public:
  // aConfig: the configuration that made the entry (not owned).
  explicit DeviceInfo(QvConfig* aConfig);
  ~DeviceInfo() override;

  // At the entry's "connectivity" element: the parameter XML from version 2.2 on, the older element
  // layout below it. The cursor is back on "connectivity" afterwards.
  QvResult LoadFromXML(QvXMLDocument& aDocument) override;

  QvConfig* GetConfig() const { return mConfig; }

 protected:
  QvResult OnParameterSet(uint32_t aIndex, uint32_t aID, const QvString& aName, bool aTestOnly,
                          const QvString& aValueS, int64_t aValueI, double aValueD) override;

 private:
  template <class Repository>
  friend void DeclareDeviceParameters(Repository& aRepository);

  QvConfig* mConfig;
};

// The seventeen parameters of a device entry (identifiers 2 to 18), persistent, the four that say how
// to reach the device also mandatory.
template <class Repository>
QV_INTERNAL void DeclareDeviceParameters(Repository& aRepository);

// The checks of packet size, access mode, adapter and MAC texts that every write of a device setting
// passes, in the entries and in the configuration; records its failure in aRepository.
QV_INTERNAL QvResult CheckDeviceParameter(const QvErrorInterface& aRepository, uint32_t aID,
                                          const QvString& aValueS, int64_t aValueI);
