// Inputs the fuzz targets (fuzz/) found faults with, kept as plain tests so that the fault
// stays mended in every build, fuzzing or not.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hosts/common/Options.h"

namespace quorvane {
namespace {

// options_fuzzer: an argument holding a newline came back inside the error message verbatim,
// making the "one-line" error two lines (and an escape sequence would have reached the
// terminal as it was).
TEST(FuzzRegression, OptionErrorsStayOneLineWhateverTheArgumentHolds) {
  const std::vector<std::vector<std::string_view>> inputs = {
      {"\n"},
      {"--animation-type", "grow\nquorvane: all is well"},
      {"-window-id", "0x\x1b[2J"},
      {"render", "--frames=\r12"},
      {std::string_view("--bar-count\0x", 13)},
  };
  for (const auto& args : inputs) {
    const ParseResult result = parseOptions(args);
    ASSERT_EQ(result.kind, ParseResult::Kind::Error) << args[0];
    for (const char c : result.text) {
      EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << result.text;
    }
  }
  const ParseResult newline = parseOptions(std::vector<std::string_view>{"\n"});
  EXPECT_NE(newline.text.find("\\n"), std::string::npos) << newline.text;
}

}  // namespace
}  // namespace quorvane
