// The handles of the flat functions are parameter-repository addresses; the objects behind them.
#pragma once

#include "QvCameraInterface.h"
#include "QvGrabber.h"

namespace flat_handle {

inline QvParameterRepository* Repository(void* aHandle) {
  return static_cast<QvParameterRepository*>(aHandle);
}

inline void* Handle(const QvParameterRepository* aRepository) {
  return const_cast<QvParameterRepository*>(aRepository);
}

// Null for a null handle and for a repository of another class.
inline QvCameraInterface* Camera(void* aHandle) {
  return dynamic_cast<QvCameraInterface*>(Repository(aHandle));
}
inline QvGrabber* Grabber(void* aHandle) { return dynamic_cast<QvGrabber*>(Repository(aHandle)); }

}  // namespace flat_handle
