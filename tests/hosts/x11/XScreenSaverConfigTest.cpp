// The XScreenSaver settings file and the command line agree: every argument the dialog can
// write parses, means what its label says, and the "as saved" choices pass nothing, so the
// values saved with quorvane-settings apply.
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <regex>
#include <sstream>

#include "hosts/common/Options.h"
#include "saver/Constants.h"

namespace quorvane {
namespace {

std::string configFile() {
  std::ifstream in(QUORVANE_XSCREENSAVER_CONFIG);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

ParseResult parseWords(const std::string& words) {
  std::vector<std::string> storage;
  std::istringstream in(words);
  for (std::string word; in >> word;) storage.push_back(word);
  std::vector<std::string_view> args(storage.begin(), storage.end());
  return parseOptions(std::span<const std::string_view>(args));
}

// The attribute `name` of every element whose text matches `element`.
std::vector<std::string> attributes(const std::string& xml, const std::string& element,
                                    const std::string& name) {
  std::vector<std::string> values;
  const std::regex tag("<" + element + "\\b[^>]*>");
  const std::regex attribute("\\b" + name + "=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), tag); it != std::sregex_iterator();
       ++it) {
    const std::string text = it->str();
    std::smatch match;
    values.push_back(std::regex_search(text, match, attribute) ? match[1].str() : "");
  }
  return values;
}

TEST(XScreenSaverConfigTest, TheCommandDrawsOnXscreensaversWindow) {
  const std::string xml = configFile();
  ASSERT_FALSE(xml.empty()) << QUORVANE_XSCREENSAVER_CONFIG;
  EXPECT_NE(xml.find("<screensaver name=\"quorvane\""), std::string::npos);
  const std::vector<std::string> commands = attributes(xml, "command", "arg");
  ASSERT_EQ(commands.size(), 1u);
  const ParseResult parsed = parseWords(commands[0]);
  ASSERT_EQ(parsed.kind, ParseResult::Kind::Run) << parsed.text;
  EXPECT_EQ(parsed.options.role, Options::Role::X11Root);
}

TEST(XScreenSaverConfigTest, EveryChoiceParsesToTheSettingItNames) {
  const std::string xml = configFile();
  const std::map<std::string, std::int64_t> animation = {{"grow", AnimationTypeGrow},
                                                         {"slide-right", AnimationTypeSlideRight},
                                                         {"slide-up", AnimationTypeSlideUp}};
  std::map<std::string, std::int64_t> scheme;
  for (const ColorScheme& row : kColorSchemes) scheme[std::string(row.name)] = row.type;
  const std::vector<std::string> ids = attributes(xml, "option", "id");
  const std::vector<std::string> args = attributes(xml, "option", "arg-set");
  std::size_t animations = 0, schemes = 0, defaults = 0;
  std::vector<std::int64_t> barCounts;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i] + ": " + args[i]);
    const ParseResult parsed = parseWords(args[i]);
    ASSERT_EQ(parsed.kind, ParseResult::Kind::Run) << parsed.text;
    const Options& options = parsed.options;
    if (args[i].empty()) {
      ++defaults;  // "as saved": no override at all
      EXPECT_FALSE(options.animationType || options.colorSchemeType || options.barCount);
    } else if (animation.count(ids[i])) {
      ++animations;
      EXPECT_EQ(options.animationType, animation.at(ids[i]));
    } else if (ids[i].starts_with("bars-")) {
      ASSERT_TRUE(options.barCount);
      EXPECT_EQ("bars-" + std::to_string(*options.barCount), ids[i]);
      EXPECT_FALSE(options.animationType || options.colorSchemeType);
      barCounts.push_back(*options.barCount);
    } else {
      ASSERT_TRUE(scheme.count(ids[i]));
      ++schemes;
      EXPECT_EQ(options.colorSchemeType, scheme.at(ids[i]));
    }
  }
  EXPECT_EQ(defaults, 3u);  // one "as saved" per select
  EXPECT_EQ(animations, animation.size());
  EXPECT_EQ(schemes, scheme.size());
  // Every count from 1 to 64 in order, 7 (the settings' default) among them: the dialog can
  // pass each one, and "as saved" is a choice apart from all of them.
  std::vector<std::int64_t> everyCount(64);
  std::iota(everyCount.begin(), everyCount.end(), 1);
  EXPECT_EQ(barCounts, everyCount);
}

TEST(XScreenSaverConfigTest, NoNumberFieldHidesItsDefault) {
  // XScreenSaver leaves a number field at its default out of the command, so that value
  // could never be chosen; the dialog has selects and a flag only.
  const std::string xml = configFile();
  EXPECT_TRUE(attributes(xml, "number", "arg").empty());
  EXPECT_EQ(attributes(xml, "select", "id"),
            (std::vector<std::string>{"animation-type", "bar-count", "color-scheme"}));
  const std::vector<std::string> flags = attributes(xml, "boolean", "arg-set");
  ASSERT_EQ(flags.size(), 1u);
  const ParseResult parsed = parseWords(flags[0]);
  ASSERT_EQ(parsed.kind, ParseResult::Kind::Run) << parsed.text;
  EXPECT_TRUE(parsed.options.fps);
}

}  // namespace
}  // namespace quorvane
