// A display on the memory backend: its window is an offscreen widget, its screen memory.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>
#include <string>
#include <vector>

#include "QvDisplayEx.h"
#include "QvPixelConverter.h"
#include "qvp/dd/fake.h"
#include "qvp/ui/application.h"

namespace qvtest {

struct Failure {
  QvResult mResult;
  std::string mMessage;
};

inline Failure LastError(const QvErrorInterface& aObject) {
  QvErrorInfo info;
  aObject.GetErrorInfo(&info);
  return {info.mResult, info.mMessage};
}

class FakeDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qvp::ui::EnsureApplication(), qvp::ui::AppStatus::kReady);
    mBackend.mSettings.mScreenWidth = 1600;
    mBackend.mSettings.mScreenHeight = 1200;
  }
  // An own window at (0, 0) with the given client size and grid.
  QvResult Open(unsigned short aWidth, unsigned short aHeight, unsigned short aColumns = 1,
                unsigned short aRows = 1) {
    return mDisplay.Open(nullptr, 0, 0, aWidth, aHeight, aColumns, aRows, false);
  }
  std::vector<uint8_t> Ramp(uint32_t aWidth, uint32_t aHeight) {
    std::vector<uint8_t> image(size_t(aWidth) * aHeight);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i % aWidth + i / aWidth * 16);
    return image;
  }
  QvResult Show(const std::vector<uint8_t>& aImage, uint16_t aWidth, uint16_t aHeight,
                unsigned short aSub = 0, PixelTypeID aType = GRAYSCALE_8, unsigned long aFlags = 0) {
    return mDisplay.Display(aImage.data(), aImage.size(), aWidth, aHeight, aType, aSub, aFlags);
  }
  // The client area's top-left corner on the screen.
  std::pair<short, short> Origin() {
    short x = 0, y = 0;
    mDisplay.GetPosition(x, y);
    return {x, y};
  }
  uint32_t ScreenAt(int aX, int aY) {
    auto [x, y] = Origin();
    return mBackend.ScreenPixel(x + aX, y + aY);
  }

  qvp::dd::FakeBackend mBackend;
  qvp::dd::BackendScope mScope{&mBackend};
  QvDisplayEx mDisplay;
};

}  // namespace qvtest
