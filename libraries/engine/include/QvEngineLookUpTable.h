// QvEngineLookUpTable: the device's GPIO look-up table behind its access register, so that a simulated
// device keeps the 256 entries a host writes and reads them back entry by entry.
#pragma once

#include <cstdint>

#include "QvEngineExtension.h"

struct QvEngineLookUpTableInternal;

class QV_EXPORT QvEngineLookUpTable : public QvEngineExtension {
 public:
  static constexpr uint32_t ENTRY_COUNT = 256;

  QvEngineLookUpTable();
  ~QvEngineLookUpTable() override;

  // The entries as the device holds them (outputs Q0-Q17 in bits 0-17); all 0 at the start. Any thread.
  uint32_t GetEntry(uint32_t aIndex) const;
  void SetEntry(uint32_t aIndex, uint32_t aEntry);

  // A write with the write bit stores its entry; one without selects the entry whose word the access
  // register then holds for the next read.
  void OnRegisterWrite(uint32_t aAddress) override;

 private:
  QvEngineLookUpTableInternal* mInternal;
};
