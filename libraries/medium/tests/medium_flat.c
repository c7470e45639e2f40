/* The medium grabber's flat entries as a C client calls them. */
#include "medium_flat.h"

#include "QvGrabberMedium.h"

QvResult MediumFlatConnectWithoutHandle(void* aConfig1, void* aConfig2) {
  return QvGrabberMedium_Connect(0, aConfig1, aConfig2, 0);
}

QvResult MediumFlatConnect(void* aConfig1, void* aConfig2, uint32_t aFlags, int aDestroy) {
  void* lGrabber = QvGrabberMedium_Init();
  QvResult lResult;
  if (lGrabber == 0) return 24; /* "Not enough memory" */
  lResult = QvGrabberMedium_Connect(lGrabber, aConfig1, aConfig2, aFlags);
  if (aDestroy) QvGrabberMedium_Destroy(lGrabber);
  return lResult;
}
