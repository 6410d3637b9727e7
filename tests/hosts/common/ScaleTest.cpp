// The sources of a host's scale, in their order, and the values each ignores.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "hosts/common/Scale.h"
#include "support/TestSupport.h"

namespace quorvane {

// Checks how chooseScale picks one scale from several sources: the option, then QUORVANE_SCALE,
// then GDK_SCALE, then the host's own value, and 1 from "default" when none is usable. Each test
// feeds the sources in as arguments, with a lambda standing in for the environment in every test
// but the last, and compares both the ChosenScale and the captured log lines. The LogCapture has
// to exist before chooseScale runs, or the lines about passed-over values would be missed. PrintTo
// stays outside the unnamed namespace so that GoogleTest finds it by argument-dependent lookup and
// failures show the value with its source.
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
    // Expected lines in the order the sources are tried; empty means that no source was complained
    // about, which is also right for sources that come after the chosen one.
    std::vector<std::string> log;
  };
  // The third member divides the number in the text: 192 / 96 gives 2. A row without it, such as
  // "scale factor" with "2", expects the number unchanged.
  const HostScale dpi192{"Xft.dpi", "192", 96};
  // Starts with the quote that closes the value, so a row's text ends right after the value
  // itself: "'big" plus this.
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
    // Keeps a variable set to "" apart from one that is absent, so the row with the empty variable
    // really hands chooseScale an empty string.
    const auto environment = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    // The null third argument means the host sets no limit of its own, so rows here turn on the
    // values alone.
    EXPECT_EQ(chooseScale(c.option, c.host, nullptr, environment), c.chosen);
    EXPECT_EQ(log.lines(), c.log);
  }
}

// A scale the host cannot make its views at is skipped like a bad value.
TEST(ScaleTest, ScalesThatDoNotFitAreIgnored) {
  testing::LogCapture log;
  const auto environment = [](const char* name) -> std::optional<std::string> {
    // 16 lies inside the general range of 1/16 to 32, so only the host's check below can turn it
    // down.
    if (std::string(name) == "QUORVANE_SCALE") return "16";
    return std::nullopt;
  };
  // Refuses 16 but takes the host's 288 / 96 = 3.
  const auto fits = [](double scale) { return scale <= 4; };
  EXPECT_EQ(chooseScale({}, HostScale{"Xft.dpi", "288", 96}, fits, environment),
            (ChosenScale{3, "Xft.dpi"}));
  // The predicate returns only a bool, so the 32767 in this text is chooseScale's own wording and
  // does not follow from the 4 above.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "quorvane: ignoring QUORVANE_SCALE '16': a scale of 16 passes 32767 "
                             "pixels a side"}));
}

// Positive but useless: every source outside 1/16 to 32 is passed over with one line, and the
// bounds themselves are taken.
TEST(ScaleTest, ScalesOutsideTheUsableRangeAreIgnoredFromEverySource) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> environment;
    std::optional<HostScale> host;
    ChosenScale chosen;
    std::vector<std::string> log;
  };
  // Follows the scale after division, while the quoted text stays raw: '4800' over 96 is reported
  // as a scale of 50.
  const std::string range = " is not a number from 0.0625 to 32";
  // The accepted rows sit on or near the bounds: 3072 / 96 = 32 and 6 / 96 = 0.0625 are taken, and
  // 8 / 120, about 0.067, is just inside. 1e-320 is above 0, so it gets the range message and not
  // the "not a number above 0" one.
  const Case cases[] = {
      {"a denormal QUORVANE_SCALE",
       {{"QUORVANE_SCALE", "1e-320"}},
       {},
       {1, "default"},
       {"quorvane: ignoring QUORVANE_SCALE '1e-320': a scale of 9.99989e-321" + range}},
      {"a tiny one, then a huge GDK_SCALE",
       {{"QUORVANE_SCALE", "0.0001"}, {"GDK_SCALE", "1e300"}},
       HostScale{"Xft.dpi", "192", 96},
       {2, "Xft.dpi"},
       {"quorvane: ignoring QUORVANE_SCALE '0.0001': a scale of 0.0001" + range,
        "quorvane: ignoring GDK_SCALE '1e300': a scale of 1e+300" + range}},
      {"Xft.dpi 0.0001",
       {},
       HostScale{"Xft.dpi", "0.0001", 96},
       {1, "default"},
       {"quorvane: ignoring Xft.dpi '0.0001': a scale of 1.04167e-06" + range}},
      {"Xft.dpi 4800",
       {},
       HostScale{"Xft.dpi", "4800", 96},
       {1, "default"},
       {"quorvane: ignoring Xft.dpi '4800': a scale of 50" + range}},
      {"a compositor's fractional 1/120",
       {},
       HostScale{"the compositor's preferred fractional scale", "1", 120},
       {1, "default"},
       {"quorvane: ignoring the compositor's preferred fractional scale '1': a scale of "
        "0.00833333" +
        range}},
      {"a GTK factor of 64",
       {},
       HostScale{"the GTK scale factor", "64"},
       {1, "default"},
       {"quorvane: ignoring the GTK scale factor '64': a scale of 64" + range}},
      {"the smallest", {{"QUORVANE_SCALE", "0.0625"}}, {}, {0.0625, "QUORVANE_SCALE"}, {}},
      {"the largest", {{"GDK_SCALE", "32"}}, {}, {32, "GDK_SCALE"}, {}},
      {"Xft.dpi 3072", {}, HostScale{"Xft.dpi", "3072", 96}, {32, "Xft.dpi"}, {}},
      {"Xft.dpi 6", {}, HostScale{"Xft.dpi", "6", 96}, {0.0625, "Xft.dpi"}, {}},
      {"a compositor's 8/120", {}, HostScale{"fractional", "8", 120}, {1.0 / 15, "fractional"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    const auto environment = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      if (found == c.environment.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(chooseScale({}, c.host, nullptr, environment), c.chosen);
    EXPECT_EQ(log.lines(), c.log);
  }
}

// A surface no scale makes small enough (an output's mode of 100000x100000): the host says it
// cannot make that view, in one line; no line about each scale passed over comes before it.
TEST(ScaleTest, WhenNothingFitsOnlyTheHostSpeaks) {
  testing::LogCapture log;
  const auto environment = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "GDK_SCALE") return "2";
    return std::nullopt;
  };
  // Needs a scale of at most 0.32767, so GDK_SCALE's 2, the host's 1 and the default 1 all fail
  // it.
  const auto fits = [](double scale) { return 100000 * scale <= 32767; };
  // The default comes back although the predicate refuses 1 as well, so a caller cannot take the
  // result as proof that the view fits.
  EXPECT_EQ(chooseScale({}, HostScale{"the output's scale", "1"}, fits, environment),
            (ChosenScale{1, "default"}));
  // GoogleTest evaluates the streamed message only on failure, so front() is never called on an
  // empty list.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST(ScaleTest, ProcessEnvironmentIsReadByDefault) {
  testing::LogCapture log;
  // QUORVANE_SCALE comes before GDK_SCALE, so a GDK_SCALE from the desktop running the tests
  // cannot change the result.
  setenv("QUORVANE_SCALE", "1.75", 1);
  // An EXPECT, not an ASSERT, so a failure still goes on to the unsetenv that keeps 1.75 from
  // later tests in this process.
  EXPECT_EQ(chooseScale({}, {}), (ChosenScale{1.75, "QUORVANE_SCALE"}));
  unsetenv("QUORVANE_SCALE");
}

}  // namespace
}  // namespace quorvane
