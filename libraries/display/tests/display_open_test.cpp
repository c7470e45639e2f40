#include <gtest/gtest.h>
#include "QvDisplayEx.h"
TEST(DisplayGrid, Counts) { EXPECT_EQ(QvDisplayEx::GetColumnCount(10), 4); }
