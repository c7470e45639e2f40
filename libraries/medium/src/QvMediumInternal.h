// The medium grabber's private record: the two inner grabbers, the connection kind, the grab counter
// and the worker thread; and the transfers of the settings between the grabber and the two halves.
#pragma once

#include <qvp/visibility.h>

#include "MediumWorker.h"
#include "QvGrabber.h"

class QvGrabberMedium;

class QV_INTERNAL QvMediumInternal {
 public:
  QvMediumInternal(QvGrabberMedium& aGrabber, QvGrabber* aFirst, QvGrabber* aSecond);
  ~QvMediumInternal();

  // The inner grabbers' settings into the medium grabber, and the medium grabber's into the inner
  // grabbers, by "Medium Mode"; the first failing write that counts ends them.
  QvResult Merge();
  QvResult Split();

  QvGrabber* mGrabbers[2];
  uint8_t mTwoBase = 0;
  uint8_t mSequence = 0;
  uint32_t mHeldGroup = 0;  // the synchronisation group counted as this grabber's
  MediumWorkerThread mWorker;
  QvGrabberMedium& mGrabber;
};
