#include <gtest/gtest.h>

#include <cstdint>

#include "report.hpp"

TEST(IdleSeconds, DropsTheRemainderAndSurvivesTheCounterWrapping) {
  struct Case {
    std::uint32_t now;
    std::uint32_t last_input;
    std::uint32_t seconds;
  };
  const Case cases[] = {
      {5000, 5000, 0},              // input this very millisecond
      {999, 0, 0},                  // just short of a second
      {1000, 0, 1},                 //
      {1999, 0, 1},                 // one millisecond short of two seconds: still 1
      {12500, 0, 12},               //
      {700, 0xFFFFFFFFu - 299, 1},  // last input 300 ms before the wrap, now 700 ms after
      {0xFFFFFFFFu, 0, 4294967},    // the longest distance the counter can hold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IdleSeconds(c.now, c.last_input), c.seconds) << c.now << " - " << c.last_input;
  }
}
