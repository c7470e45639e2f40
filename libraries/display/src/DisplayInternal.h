// The display's private record.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <vector>

#include "CDisplay.h"
#include "QvDisplayEx.h"
#include "QvWindow.h"

struct QvDisplayEx::Internal {
  uint16_t mRows = 1;
  uint16_t mColumns = 1;
  QPointer<QvWindow> mWindow;
  bool mExternalWindow = false;
  bool mOpened = false;
  uint32_t mFillColor = 0x7F7F7F;  // the fill effect's colour, 0x00RRGGBB
  uint32_t mRGBMode = 0;
  uint32_t mMemoryType = 0;
  // Read by the display threads while the caller's thread changes them.
  std::atomic<bool> mFocused{false};
  std::atomic<uint16_t> mFocusedSubDisplay{0};
  std::vector<QvDisplayInfo*> mSubDisplays;
  QvGate mStateGate;  // before any record's mCommandGate
  PixelTypeID mDisplayPixelType = 0;
  CDisplay* mDisplay = nullptr;
  CDisplaySurface* mPrimary = nullptr;
  QTimer* mTimer = nullptr;    // the own window's timer 1000
  QvDisplayRect mAreaScratch;  // the area of the last view geometry, for the background fill

  // The window the caller knows: the own window, or the host under the library's child.
  QWidget* TopWindow() const {
    QvWindow* w = mWindow;
    return w != nullptr && w->IsOverHost() ? w->parentWidget() : w;
  }
  void* WindowHandle() const { return TopWindow(); }
  // A live widget of the application, found without dereferencing the handle.
  static QWidget* LiveWidget(void* aHandle) {
    if (aHandle == nullptr) return nullptr;
    for (QWidget* w : QApplication::allWidgets())
      if (static_cast<void*>(w) == aHandle) return w;
    return nullptr;
  }
};

void ForgetOwnWindow();
