// The one integer parser: whole text only, no blanks or signs it cannot hold, no clamping.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "platform/StrictInteger.h"

namespace quorvane {
namespace {

TEST(StrictIntegerTest, TakesOnlyTheWholeTextAsOneNumberOfTheType) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"007", 7},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},   // one past the largest: refused, not clamped
      {"-9223372036854775809", std::nullopt},  // one past the smallest
      {"", std::nullopt},
      {"-", std::nullopt},
      {"+3", std::nullopt},
      {" 3", std::nullopt},
      {"3 ", std::nullopt},
      {"3x", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseStrictInteger<std::int64_t>(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(StrictIntegerTest, TheTypeAndBaseBoundWhatIsTaken) {
  EXPECT_EQ(parseStrictInteger<std::uint32_t>("4294967295"), 4294967295u);
  EXPECT_EQ(parseStrictInteger<std::uint32_t>("4294967296"), std::nullopt);
  EXPECT_EQ(parseStrictInteger<std::uint32_t>("-1"), std::nullopt);
  EXPECT_EQ(parseStrictInteger<int>("32768"), 32768);
  EXPECT_EQ(parseStrictInteger<unsigned long>("1fFf", 16), 0x1fffu);
  EXPECT_EQ(parseStrictInteger<unsigned long>("0x1f", 16), std::nullopt);
  EXPECT_EQ(parseStrictInteger<unsigned long>("g", 16), std::nullopt);
}

}  // namespace
}  // namespace quorvane
