/*
 * Pins the exact text that appendNumber and appendTraceLine write into a string. Single numbers go
 * out through appendNumber and come back through readBack, which must return the same bits; whole
 * trace lines are compared with literal JSON, so key order, spacing and the closing newline all
 * count.
 */
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "hosts/headless/Trace.h"

namespace quorvane::headless {
namespace {

// std::from_chars ignores the locale and stops at the first character it can't use, so the ptr
// check makes trailing text such as the "x" in "1.5x" fail.
double readBack(const std::string& text) {
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  EXPECT_EQ(ec, std::errc()) << text;
  EXPECT_EQ(ptr, text.data() + text.size()) << text;
  return value;
}

TEST(TraceTest, NumbersReadBackToTheSameDouble) {
  // The last literal, 2^53 + 1, has no double of its own and is already 9007199254740992 when the
  // loop sees it.
  const double values[] = {
      0.0,
      -0.0,
      1.0,
      0.85,
      0.1,
      1.0 / 3.0,
      static_cast<double>(0.1f),  // a single-precision layout value, widened
      static_cast<double>(1280.0f / 7.0f),
      static_cast<double>(-2.9999998f),
      182.85714285714286,
      1e300,
      -1e-300,
      std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::max(),
      std::numeric_limits<double>::lowest(),
      9007199254740993.0,
  };
  for (double value : values) {
    std::string text;
    appendNumber(text, value);
    // Compared as bits because -0.0 == 0.0 holds, so a lost sign would pass a plain comparison.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(readBack(text)), std::bit_cast<std::uint64_t>(value))
        << text;
    EXPECT_EQ(text.find_first_of(" ,"), std::string::npos) << text;
  }
  // The shortest form, not printf's %.17g.
  std::string text;
  appendNumber(text, 0.1);
  EXPECT_EQ(text, "0.1");
}

// JSON has no literal for infinity or NaN.
TEST(TraceTest, NonFiniteNumbersAreJsonNull) {
  for (double value :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    std::string text;
    appendNumber(text, value);
    EXPECT_EQ(text, "null");
  }
}

TEST(TraceTest, OneLinePerRedrawWithEveryFillInOrder) {
  std::string out;
  appendTraceLine(out, 0, {});
  EXPECT_EQ(out, "{\"frame\":0,\"fills\":[]}\n");
  out.clear();
  // The colour model picks the key, "rgba" or "hsba", and the components appear under it
  // unconverted.
  const std::vector<Fill> fills = {
      {NSMakeRect(0, 0, 64, 48), {DeviceColor::Model::RGB, {0, 0, 0, 1}}},
      {NSMakeRect(2, -0.5, 6, 48), {DeviceColor::Model::HSB, {0.25, 0.85, 1, 1}}},
  };
  appendTraceLine(out, 12, fills);
  EXPECT_EQ(out,
            "{\"frame\":12,\"fills\":[{\"x\":0,\"y\":0,\"w\":64,\"h\":48,\"rgba\":[0,0,0,1]},"
            "{\"x\":2,\"y\":-0.5,\"w\":6,\"h\":48,\"hsba\":[0.25,0.85,1,1]}]}\n");
}

}  // namespace
}  // namespace quorvane::headless
