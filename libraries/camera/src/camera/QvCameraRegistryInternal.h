// What the registry shares with the rest of the library: the creators a module registers while it
// loads, and the cameras the registry handed out that are still alive.
#pragma once

#include <vector>

class QvCameraInterface;
struct QvCameraCreator;

namespace QvCameraRegistryInternal {

// While set, every creator that registers a name is appended to the list (the loader sets it around
// loading one module, under its gate).
void RecordCreators(std::vector<const QvCameraCreator*>* aList);
// Whether a camera built by one of these creators is still alive.
bool HasLiveCameras(const std::vector<const QvCameraCreator*>& aCreators);
// Called by every camera's destructor.
void CameraDestroyed(const QvCameraInterface* aCamera);

}  // namespace QvCameraRegistryInternal
