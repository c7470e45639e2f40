// QvPerfMonitor: counts the good and bad images of a stream and measures its frame rate, both the
// current one over a history of recent image times and the average over the running time.
#pragma once

#include "QvObject.h"

struct QvPerfMonitorInternal;

// Times are read from the kit's clock in force (qvp/clock.h), so a test clock drives the rates.
class QV_EXPORT QvPerfMonitor : public QvObject {
 public:
  QvPerfMonitor();
  virtual ~QvPerfMonitor();
  QvPerfMonitor(const QvPerfMonitor&) = delete;
  QvPerfMonitor& operator=(const QvPerfMonitor&) = delete;

  void StartContinuous();
  void StopContinuous();
  bool IsRunning() const;
  void Reset();
  // Counts an image; a good one also enters the history. Works whether running or not.
  void AddImage(bool aGood);
  uint32_t GetImageCount() const;
  uint32_t GetBadImageCount() const;
  void ResetImageCount();
  void ResetBadImageCount();
  // The packets of the counted images that never came (lost) and that came again after a resend
  // request (resent, awaited or not), as each image's record gives them when it completes. Reset with
  // the counts; lock-free reads, so any thread may follow a stream's losses while it runs.
  void AddPackets(uint32_t aLost, uint32_t aResent);
  uint32_t GetLostPacketCount() const;
  uint32_t GetResentPacketCount() const;
  // Seconds.
  double GetRunningTime() const;
  // Images per second over the running time; 0.0 while the running time is 0.
  double GetAverageFrameRate() const;
  // Images per second over the history; 0.0 when stopped. Adapts the history's length to about
  // 1.3 s worth of images (50 to 1000 entries).
  double GetFrameRate();

 private:
  QvPerfMonitorInternal* mInternal;
};

QV_FLAT QvPerfMonitor* QvPerfMonitor_Init() noexcept;
QV_FLAT void QvPerfMonitor_Destroy(QvPerfMonitor* aHandle) noexcept;
QV_FLAT double QvPerfMonitor_GetAverageFrameRate(QvPerfMonitor* aHandle) noexcept;
QV_FLAT uint32_t QvPerfMonitor_GetBadImageCount(QvPerfMonitor* aHandle) noexcept;
QV_FLAT double QvPerfMonitor_GetFrameRate(QvPerfMonitor* aHandle) noexcept;
QV_FLAT uint32_t QvPerfMonitor_GetImageCount(QvPerfMonitor* aHandle) noexcept;
QV_FLAT double QvPerfMonitor_GetRunningTime(QvPerfMonitor* aHandle) noexcept;
QV_FLAT void QvPerfMonitor_Reset(QvPerfMonitor* aHandle) noexcept;
QV_FLAT void QvPerfMonitor_ResetBadImageCount(QvPerfMonitor* aHandle) noexcept;
QV_FLAT void QvPerfMonitor_ResetImageCount(QvPerfMonitor* aHandle) noexcept;
QV_FLAT void QvPerfMonitor_StartContinuous(QvPerfMonitor* aHandle) noexcept;
QV_FLAT void QvPerfMonitor_StopContinuous(QvPerfMonitor* aHandle) noexcept;
QV_FLAT bool QvPerfMonitor_IsRunning(QvPerfMonitor* aHandle) noexcept;
