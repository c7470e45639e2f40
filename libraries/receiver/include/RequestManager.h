// How the receive engine hands a finished request back to its host: the data link signals the caller's
// event, a driver engine completes its pending read. The engine calls it with its lock held, after the
// request's shared-memory record holds the final values.
#pragma once

#include <qvp/visibility.h>

#include <cstdint>

#include "QvTypes.h"

class RequestManager {
 public:
  virtual ~RequestManager() {}

  // The request queued with aContext has ended with aStatus; aSize image bytes were delivered.
  virtual void CompleteRequest(void* aContext, QvResult aStatus, uint32_t aSize) = 0;
};

// The user-mode completion: each request's context is its QvResultEvent, signalled with the result.
class QV_INTERNAL ResultEventManager : public RequestManager {
 public:
  void CompleteRequest(void* aContext, QvResult aStatus, uint32_t aSize) override;
};
