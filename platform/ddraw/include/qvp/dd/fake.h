// A display backend in memory for tests: a screen of a chosen size and depth whose primary surface is
// memory, a log of every blit and fill, surfaces and devices that can be made to fail or be lost.
#pragma once

#include <qvp/visibility.h>

#include "qvp/dd/ddraw.h"

QV_INTERNAL_BEGIN
namespace qvp::dd {

struct FakeSettings {
  uint32_t mScreenWidth = 1280, mScreenHeight = 1024;
  uint32_t mDepth = 32;
  std::vector<std::string> mDevices;  // identified devices; empty: only the default one
  bool mFailDevice = false;           // CreateDevice
  bool mFailPrimary = false;
  bool mFailOffscreen = false;
  bool mFailPixelFormat = false;  // the primary reports no format
  bool mFailBlt = false;
  bool mCooperativeLost = false;  // TestCooperativeLevel fails
};

class FakeBackend : public Backend {
 public:
  FakeSettings mSettings;

  Result CreateDevice(const std::string& aGuid, std::unique_ptr<Device>* aOut) override;
  std::vector<std::string> EnumerateDevices() override { return mSettings.mDevices; }

  // What the devices made and did, in order; each entry of Log is one blit or fill.
  std::vector<PrimaryOp> Log() const;
  void ClearLog();
  std::vector<std::string> CreatedDevices() const;  // guid of each device made ("" default)
  uint32_t DevicesAlive() const;
  // The latest primary surface (the screen), and every offscreen surface still alive.
  std::shared_ptr<Surface> Primary() const;
  std::vector<std::shared_ptr<Surface>> Offscreens() const;
  uint32_t LastCooperativeFlags() const;
  uint32_t RestoreCount() const;
  // The pixel at (x, y) of the screen as 0x00RRGGBB (16 bits: 565 widened).
  uint32_t ScreenPixel(int32_t aX, int32_t aY) const;

 private:
  friend class FakeDevice;
  mutable std::mutex mMutex;
  std::vector<PrimaryOp> mLog;
  std::vector<std::string> mCreated;
  uint32_t mAlive = 0;
  std::weak_ptr<Surface> mPrimary;
  std::vector<std::weak_ptr<Surface>> mOffscreens;
  uint32_t mCooperativeFlags = 0;
  uint32_t mRestores = 0;
};

// Installs a backend for a scope and puts the previous one back.
class BackendScope {
 public:
  explicit BackendScope(Backend* aBackend);
  ~BackendScope();
  BackendScope(const BackendScope&) = delete;
  BackendScope& operator=(const BackendScope&) = delete;
};

}  // namespace qvp::dd
QV_INTERNAL_END
