// The module the imaging package loads: its one export is the entry that fills the class record.
#include "HFgInterface.h"

extern "C" __attribute__((visibility("default"))) Herror FGInit(Hproc_handle aProcID, FGClassRecord* aClass) {
  (void)aProcID;
  (void)aClass;
  return H_MSG_TRUE;
}
