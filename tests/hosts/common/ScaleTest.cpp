// The sources of a host's scale, in their order, and the values each ignores.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hosts/common/Scale.h"
#include "support/TestSupport.h"

namespace quorvane {

void PrintTo(const ChosenScale& scale, std::ostream* os) {
  *os << scale.value << " from " << scale.source;
}

namespace {

TEST(ScaleTest, FirstUsableSourceWins) {
  struct Case {
    std::string name;
    std::optional<double> option;
    std::map<std::string, std::string> environment;
    std::optional<HostScale> host;
    ChosenScale chosen;
    std::vector<std::string> log;
  };
  const HostScale dpi192{"Xft.dpi", "192", 96};
  const std::string notANumber = "': not a number above 0";
  const Case cases[] = {
      {"nothing", {}, {}, {}, {1, "default"}, {}},
      {"the option first",
       2.5,
       {{"QUORVANE_SCALE", "3"}, {"GDK_SCALE", "2"}},
       dpi192,
       {2.5, "--scale"},
       {}},
      {"QUORVANE_SCALE before GDK_SCALE",
       {},
       {{"QUORVANE_SCALE", "1.5"}, {"GDK_SCALE", "2"}},
       dpi192,
       {1.5, "QUORVANE_SCALE"},
       {}},
      {"GDK_SCALE before the host", {}, {{"GDK_SCALE", "3"}}, dpi192, {3, "GDK_SCALE"}, {}},
      {"the host's Xft.dpi over 96",
       {},
       {},
       HostScale{"Xft.dpi", "120", 96},
       {1.25, "Xft.dpi"},
       {}},
      {"the GTK widget's factor", {}, {}, HostScale{"scale factor", "2"}, {2, "scale factor"}, {}},
      {"an empty variable is unset", {}, {{"QUORVANE_SCALE", ""}}, dpi192, {2, "Xft.dpi"}, {}},
      {"text in QUORVANE_SCALE",
       {},
       {{"QUORVANE_SCALE", "big"}, {"GDK_SCALE", "2"}},
       {},
       {2, "GDK_SCALE"},
       {"quorvane: ignoring QUORVANE_SCALE 'big" + notANumber}},
      {"zero and negative values",
       {},
       {{"QUORVANE_SCALE", "0"}, {"GDK_SCALE", "-2"}},
       dpi192,
       {2, "Xft.dpi"},
       {"quorvane: ignoring QUORVANE_SCALE '0" + notANumber,
        "quorvane: ignoring GDK_SCALE '-2" + notANumber}},
      {"not finite, or with junk around it",
       {},
       {{"QUORVANE_SCALE", "1e999"}, {"GDK_SCALE", "2x"}},
       HostScale{"Xft.dpi", "nan", 96},
       {1, "default"},
       {"quorvane: ignoring QUORVANE_SCALE '1e999" + notANumber,
        "quorvane: ignoring GDK_SCALE '2x" + notANumber,
        "quorvane: ignoring Xft.dpi 'nan" + notANumber}},
      {"a junk Xft.dpi",
       {},
       {},
       HostScale{"Xft.dpi", "0", 96},
       {1, "default"},
       {"quorvane: ignoring Xft.dpi '0" + notANumber}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    const auto environment = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(chooseScale(c.option, c.host, nullptr, environment), c.chosen);
    EXPECT_EQ(log.lines(), c.log);
  }
}

// A scale the host cannot make its views at is skipped like a bad value.
TEST(ScaleTest, ScalesThatDoNotFitAreIgnored) {
  testing::LogCapture log;
  const auto environment = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "QUORVANE_SCALE") return "400";
    return std::nullopt;
  };
  const auto fits = [](double scale) { return scale <= 4; };
  EXPECT_EQ(chooseScale({}, HostScale{"Xft.dpi", "288", 96}, fits, environment),
            (ChosenScale{3, "Xft.dpi"}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "quorvane: ignoring QUORVANE_SCALE '400': a scale of 400 passes 32767 "
                             "pixels a side"}));
}

TEST(ScaleTest, ProcessEnvironmentIsReadByDefault) {
  testing::LogCapture log;
  setenv("QUORVANE_SCALE", "1.75", 1);
  EXPECT_EQ(chooseScale({}, {}), (ChosenScale{1.75, "QUORVANE_SCALE"}));
  unsetenv("QUORVANE_SCALE");
}

}  // namespace
}  // namespace quorvane
