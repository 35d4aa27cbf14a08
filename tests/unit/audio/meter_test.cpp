/*
 * A new Meter reads 0, and level returns exactly the float set_level stored, even above 1 or tiny.
 */
#include "audio/meter.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Meter, LevelKeepsItsFloatExactly) {
  audio::Meter meter;
  EXPECT_EQ(meter.level(), 0.0f);
  for (float v : {0.25f, 1.0f, 3.5f, 1e-7f}) {
    meter.set_level(v);
    EXPECT_EQ(meter.level(), v);
  }
}

}  // namespace
