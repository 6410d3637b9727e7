/*
 * Pins parseOutputName, which turns the text of an output name into a path, a format and, for one
 * PNG per frame, a pattern. One table holds names that parse, the other names that are refused,
 * each with its exact message.
 */
#include <gtest/gtest.h>

#include "hosts/headless/OutputName.h"

namespace quorvane::headless {
namespace {

TEST(OutputNameTest, TheExtensionGivesTheFormatAndAPercentDOnePngPerFrame) {
  const struct {
    const char* path;
    OutputFormat format;
    const char* frame7;  // the name of frame 7, for a pattern
  } cases[] = {
      {"quorvane.png", OutputFormat::Png, nullptr},
      {"A.GIF", OutputFormat::Gif, nullptr},
      {"a.Gif", OutputFormat::Gif, nullptr},
      {"a.webp", OutputFormat::Webp, nullptr},
      {"f%03d.png", OutputFormat::PngPerFrame, "f007.png"},
      {"frames/f%04d.PNG", OutputFormat::PngPerFrame, "frames/f0007.PNG"},
      // Percent signs without a %d: a plain name.
      {"100%.png", OutputFormat::Png, nullptr},
      {"f%s.png", OutputFormat::Png, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    const auto name = parseOutputName(c.path, &error);
    ASSERT_TRUE(name) << error;
    EXPECT_EQ(name->path, c.path);
    EXPECT_EQ(name->format, c.format);
    // An assertion rather than an expectation, because the next step dereferences the pattern.
    // Only the PngPerFrame rows have a frame7.
    ASSERT_EQ(name->pattern.has_value(), c.frame7 != nullptr);
    if (c.frame7) {
      EXPECT_EQ(name->pattern->format(7), c.frame7);
    }
  }
}

TEST(OutputNameTest, ANameThatCannotBeWrittenIsRefusedWithTheReason) {
  // Three messages below end in this text and are compared whole, so a change of wording must be
  // made here too.
  const char* const kRule =
      "exactly one %d (flags and a width up to 99 allowed, as in %04d); write %% for a percent "
      "sign beside it";
  const struct {
    const char* path;
    std::string error;
  } cases[] = {
      {"", "'' is not a file name"},
      {"dir/", "'dir/' is not a file name"},
      {"a.jpg", "'a.jpg' must end in .png, .gif or .webp"},
      {"f%", "'f%' must end in .png, .gif or .webp"},
      {"f%d%d.png", std::string("'f%d%d.png': a frame pattern holds ") + kRule},
      {"f%.3d.png", std::string("'f%.3d.png': a frame pattern holds ") + kRule},
      {"f%100d.png", std::string("'f%100d.png': a frame pattern holds ") + kRule},
      {"f%d.gif", "a %d pattern writes one PNG per frame, so it must end in .png"},
      {"f%d.webp", "a %d pattern writes one PNG per frame, so it must end in .png"},
  };
  // 'f%' holds no %d, so it counts as a plain name and falls at the extension, while 'f%d.gif' is
  // a good pattern with the wrong ending. An empty name and one ending in a slash are refused
  // before the extension matters.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(parseOutputName(c.path, &error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace quorvane::headless
