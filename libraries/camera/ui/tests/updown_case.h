// The up-downs of the pages and dialogs, as their tests step them: one case a row of a table.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <qvp/ui/controls.h>
#include <qvp/ui/updown.h>

// One up-down: its range, and the texts of its edit after steps from a text put into it.
struct SpinCase {
  int mSpin;
  int mBuddy;
  int mMin, mMax;
  const char* mStart;
  const char* mUpUp;  // two steps up from mStart
  const char* mDown;  // one step down from mStart
};

// Steps the up-down model aSpin of a page whose texts aControls holds: its range, a step down from
// mStart, and from mStart again a step up that marks the page modified (aModified) and a second one.
inline void CheckSteps(qvp::ui::UpDown& aSpin, qvp::ui::Controls& aControls, bool& aModified,
                       const SpinCase& aCase) {
  SCOPED_TRACE(std::to_string(aCase.mSpin) + " from " + aCase.mStart);
  int lMin = 0, lMax = 0;
  aSpin.GetRange(lMin, lMax);
  EXPECT_EQ(aCase.mMin, lMin);
  EXPECT_EQ(aCase.mMax, lMax);
  auto Step = [&](int aDirection) {
    aSpin.Press(aDirection);
    aSpin.Release();
    return aControls.GetText(aCase.mBuddy);
  };
  aControls.SetText(aCase.mBuddy, aCase.mStart);
  EXPECT_EQ(aCase.mDown, Step(-1));
  aControls.SetText(aCase.mBuddy, aCase.mStart);
  aModified = false;
  Step(1);
  EXPECT_TRUE(aModified) << "a step changes the setting";
  EXPECT_EQ(aCase.mUpUp, Step(1));
}
