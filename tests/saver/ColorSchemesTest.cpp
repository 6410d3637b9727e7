// The colour-scheme table against the files that list the schemes for people: the sheet's
// interface file, the XScreenSaver dialog, the README and the manual page. A scheme added to the
// table and not to them, or listed in another order, fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "saver/ColorSchemes.h"

namespace quorvane {
namespace {

std::string readFile(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The texts of the <item> elements of the interface file's object with this id.
std::vector<std::string> menuItems(const std::string& ui, const std::string& id) {
  std::vector<std::string> items;
  const auto start = ui.find("id=\"" + id + "\"");
  if (start == std::string::npos) return items;
  const auto end = ui.find("</items>", start);
  const std::string section = ui.substr(start, end - start);
  const std::regex item("<item[^>]*>([^<]*)</item>");
  for (auto it = std::sregex_iterator(section.begin(), section.end(), item);
       it != std::sregex_iterator(); ++it) {
    items.push_back((*it)[1].str());
  }
  return items;
}

std::vector<std::string> tableLabels() {
  std::vector<std::string> labels;
  for (const ColorScheme& scheme : kColorSchemes) labels.emplace_back(scheme.label);
  return labels;
}

TEST(ColorSchemes, TheSheetListsEverySchemeAtItsPositionAndHasEveryForcedCount) {
  const std::string ui = readFile(QUORVANE_CONFIGURE_SHEET);
  ASSERT_FALSE(ui.empty()) << QUORVANE_CONFIGURE_SHEET;
  EXPECT_EQ(menuItems(ui, "colorSchemePopUpButton"), tableLabels());
  // A forced count the bar-count menu lacks would leave the count as it was.
  const std::vector<std::string> counts = menuItems(ui, "barCountPopUpButton");
  for (const ColorScheme& scheme : kColorSchemes) {
    if (scheme.forcedBarCount == 0) continue;
    EXPECT_NE(std::find(counts.begin(), counts.end(), std::to_string(scheme.forcedBarCount)),
              counts.end())
        << scheme.name;
  }
}

TEST(ColorSchemes, TheXScreenSaverDialogOffersEverySchemeByNameAndLabel) {
  const std::string xml = readFile(QUORVANE_XSCREENSAVER_CONFIG);
  ASSERT_FALSE(xml.empty()) << QUORVANE_XSCREENSAVER_CONFIG;
  std::vector<std::string> offered;
  const std::regex option(
      "<option id=\"([^\"]*)\" _label=\"([^\"]*)\"\\s+arg-set=\"--color-scheme ([^\"]*)\"/>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), option); it != std::sregex_iterator();
       ++it) {
    EXPECT_EQ((*it)[1].str(), (*it)[3].str()) << "the option's id is the scheme's name";
    offered.push_back((*it)[3].str() + ": " + (*it)[2].str());
  }
  std::vector<std::string> expected;
  for (const ColorScheme& scheme : kColorSchemes) {
    expected.push_back(std::string(scheme.name) + ": " + std::string(scheme.label));
  }
  EXPECT_EQ(offered, expected);
}

TEST(ColorSchemes, TheReadmeAndTheManualPageNameEveryScheme) {
  // The render reference lists the names the options take.
  const std::string readme = readFile(QUORVANE_README) + readFile(QUORVANE_RENDER_DOC);
  const std::string manual = readFile(QUORVANE_MANUAL_PAGE);
  ASSERT_FALSE(readme.empty() || manual.empty());
  for (const ColorScheme& scheme : kColorSchemes) {
    const std::string name(scheme.name);
    EXPECT_NE(readme.find("`" + name + "`"), std::string::npos)
        << name << " in README.md or docs/render.md";
    std::string roff;  // a hyphen is written \- in a manual page
    for (const char c : name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(roff), std::string::npos) << roff << " in the manual page";
  }
}

TEST(ColorSchemes, ValuesAndNamesFindTheirRows) {
  for (const ColorScheme& scheme : kColorSchemes) {
    EXPECT_EQ(colorSchemeFor(scheme.type), &scheme);
    EXPECT_EQ(colorSchemeNamed(scheme.name), &scheme);
  }
  for (const std::int64_t other : {std::int64_t{-1}, std::int64_t{8}, INT64_MIN, INT64_MAX}) {
    EXPECT_EQ(colorSchemeFor(other), nullptr) << other;
  }
  EXPECT_EQ(colorSchemeNamed("Rainbow"), nullptr) << "names are matched in lower case";
  EXPECT_EQ(colorSchemeNamed(""), nullptr);
}

}  // namespace
}  // namespace quorvane
