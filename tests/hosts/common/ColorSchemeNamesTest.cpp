// The command line knows the colour schemes from the module's table: every row parses by its
// name, in any case, and the help and the error for a bad name list every name.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "hosts/common/Options.h"
#include "saver/ColorSchemes.h"

namespace quorvane {
namespace {

ParseResult parse(std::vector<std::string_view> args) {
  return parseOptions(std::span<const std::string_view>(args));
}

TEST(ColorSchemeNames, EveryRowParsesByNameAndIsListedInTheHelpAndTheError) {
  const ParseResult bad = parse({"--color-scheme", "mauve"});
  ASSERT_EQ(bad.kind, ParseResult::Kind::Error);
  for (const ColorScheme& scheme : kColorSchemes) {
    const std::string name(scheme.name);
    SCOPED_TRACE(name);
    for (const std::string& given :
         {name, std::string(1, static_cast<char>(name[0] - 32)) + name.substr(1)}) {
      const ParseResult r = parse({"--color-scheme", given});
      ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.text;
      EXPECT_EQ(r.options.colorSchemeType, scheme.type);
    }
    for (const Options::Mode mode : {Options::Mode::Saver, Options::Mode::Render}) {
      EXPECT_NE(usageText(mode).find(name), std::string::npos);
    }
    EXPECT_NE(bad.text.find(name), std::string::npos) << bad.text;
  }
}

}  // namespace
}  // namespace quorvane
