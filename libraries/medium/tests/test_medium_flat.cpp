// The flat entries from C: a null handle is refused, a grabber connects to two simulated devices and
// is destroyed while connected.
#include <gtest/gtest.h>

#include "medium_bench.h"
#include "medium_flat.h"

using mediumtest::MediumBench;

namespace {

TEST(MediumFlat, ConnectsFromCAndRefusesANullHandle) {
  MediumBench lBench("127.57.8.", {.mImages = false});
  EXPECT_EQ(QV_RESULT_INVALID_ARGUMENT, MediumFlatConnectWithoutHandle(&lBench.Single(0), &lBench.Single(1)));
  EXPECT_EQ(QV_RESULT_OK, MediumFlatConnect(&lBench.Single(0), &lBench.Single(1), 0, 1));
}

}  // namespace
