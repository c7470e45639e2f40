// The user-mode completion of receive requests through their result events.
#include "RequestManager.h"

#include "QvEvent.h"

void ResultEventManager::CompleteRequest(void* aContext, QvResult aStatus, uint32_t /*aSize*/) {
  QV_ASSERT(aContext != nullptr);
  if (aContext != nullptr) static_cast<QvResultEvent*>(aContext)->Signal(aStatus);
}
