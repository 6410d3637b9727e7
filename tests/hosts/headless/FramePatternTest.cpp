#include <gtest/gtest.h>

#include "hosts/headless/FramePattern.h"

namespace quorvane {
namespace {

TEST(FramePatternTest, FormatsTheNumberAndKeepsLiteralPercents) {
  struct Case {
    const char* pattern;
    std::int64_t frame;
    const char* name;
  } cases[] = {
      {"f%d.png", 7, "f7.png"},
      {"out/f%04d.png", 12, "out/f0012.png"},
      {"%-3d|.png", 5, "5  |.png"},
      {"100%%-%d.png", 1, "100%-1.png"},
      {"5%-%d.png", 2, "5%-2.png"},
      {"%+d.png", 3, "+3.png"},
      {"%d.png", 9223372036854775807, "9223372036854775807.png"},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto pattern = FramePattern::parse(c.pattern, &error);
    ASSERT_TRUE(pattern) << c.pattern << ": " << error;
    EXPECT_EQ(pattern->format(c.frame), c.name);
  }
}

TEST(FramePatternTest, OnlyAnExactPercentDMakesASequence) {
  // No %d at all: a plain name (the caller keeps the text as it is), and no error.
  for (const char* plain : {"plain.png", "100%.png", "a%%b.png", "f%s.png", "%%d.png", "f%"}) {
    std::string error;
    EXPECT_FALSE(FramePattern::parse(plain, &error)) << plain;
    EXPECT_TRUE(error.empty()) << plain << ": " << error;
  }
  // A %d that printf would read differently, or a second one: an error naming the rule.
  for (const char* bad : {"f%d%d.png", "f%.3d.png", "f%100d.png", "%d-%05d.png"}) {
    std::string error;
    EXPECT_FALSE(FramePattern::parse(bad, &error)) << bad;
    EXPECT_NE(error.find("exactly one %d"), std::string::npos) << bad << ": " << error;
  }
}

}  // namespace
}  // namespace quorvane
