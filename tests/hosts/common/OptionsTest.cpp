/*
 * Checks two steps that follow each other: parseOptions, which turns the argument list into a
 * ParseResult, and applyOptions, which hands the parsed settings to the defaults store and seeds
 * random(). The parsing tests run over tables of argument lists: a good row must give Run before
 * its fields are looked at, and a bad row must give Error with a one-line text. Limits are pinned
 * from both sides, the last accepted value in one table and the first refused one in another. The
 * help texts, the manual page and the Markdown pages are held against optionNames(), so a new
 * option has to appear in them too. The applyOptions tests work on state shared by the whole
 * process, so the one that sets overrides clears them before and after.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

#include "hosts/common/ApplyOptions.h"
#include "hosts/common/Options.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/Settings.h"
#include "support/TestSupport.h"

namespace quorvane {

// Failures print the sizes and positions, not their bytes.
void PrintTo(const PixelSize& size, std::ostream* out) {
  *out << size.width << "x" << size.height;
}
// The sign comes from the corner flags and not from the offset, so that 0 from the right and
// bottom prints as "-0-0" and a failure can be told from "+0+0".
void PrintTo(const WindowPosition& p, std::ostream* out) {
  *out << (p.fromRight ? "-" : "+") << p.x << (p.fromBottom ? "-" : "+") << p.y;
}

namespace {

// The span views the braced list's own array, which lives until the end of the full expression
// that calls parse, long enough for the parsing.
ParseResult parse(std::initializer_list<std::string_view> args) {
  return parseOptions(std::span<const std::string_view>(args.begin(), args.size()));
}

// One accepted command line. The check runs after the result has proved to be Run, so it may read
// the options straight away; the last field labels the row in a failure.
struct GoodCase {
  std::vector<std::string_view> args;
  std::function<void(const Options&)> check;  // EXPECTs on what the arguments set
  const char* what;
};

// Each row sets down the arguments without the program name and a check of the fields they should
// set. The rows mix one and two dashes, and a value as its own word or after an equals sign, so
// the spellings are covered without a test for each.
TEST(OptionsTest, AcceptsEveryOptionInBothDashStylesAndBothValueForms) {
  using R = Options::Role;
  using M = Options::Mode;
  // Several rows sit right at a limit that the table of bad input crosses: 4294967295 passes as a
  // window id and 4294967296 does not; a side of 16383 at scale 2 makes 32766 and passes, while
  // 16384 makes 32768, above the largest side of 32767. Change a limit in both tables together.
  const std::vector<GoodCase> cases = {
      {{},
       [](const Options& o) {
         EXPECT_EQ(o.mode, M::Saver);
         EXPECT_EQ(o.role, R::X11Window);
         EXPECT_EQ(o.geometry, (PixelSize{1280, 720}));
         // An empty optional means that the option was not given. It has to differ from 0, which
         // is a valid seed and the number of a real animation type and colour scheme.
         EXPECT_EQ(o.seed, std::nullopt);
         EXPECT_EQ(o.animationType, std::nullopt);
         EXPECT_EQ(o.barCount, std::nullopt);
         EXPECT_EQ(o.colorSchemeType, std::nullopt);
         EXPECT_FALSE(o.fps);
         EXPECT_FALSE(o.fullscreen);
         EXPECT_FALSE(o.noInputExit);
       },
       "defaults of the window mode"},
      {{"render"},
       [](const Options& o) {
         EXPECT_EQ(o.mode, M::Render);
         EXPECT_EQ(o.size, (PixelSize{1280, 720}));
         EXPECT_EQ(o.frames, 300);
         EXPECT_EQ(o.output, std::nullopt);
         EXPECT_EQ(o.trace, std::nullopt);
       },
       "defaults of render"},
      {{"-root"}, [](const Options& o) { EXPECT_EQ(o.role, R::X11Root); }, "-root"},
      {{"--root"}, [](const Options& o) { EXPECT_EQ(o.role, R::X11Root); }, "--root"},
      {{"--root", "--window"},
       [](const Options& o) { EXPECT_EQ(o.role, R::X11Window); },
       "the last target wins"},
      {{"-window-id", "0x3a00007"},
       [](const Options& o) {
         EXPECT_EQ(o.role, R::X11WindowId);
         // 0x3a00007 is 60817415, the id that the decimal row further down passes, so both
         // notations are shown to reach the same number.
         EXPECT_EQ(o.windowId, 0x3a00007u);
       },
       "hex window id"},
      {{"--window-id=0X1F"},
       [](const Options& o) { EXPECT_EQ(o.windowId, 0x1fu); },
       "hex window id, capital X, inline"},
      {{"--window-id", "60817415"},
       [](const Options& o) { EXPECT_EQ(o.windowId, 60817415u); },
       "decimal window id"},
      {{"--window-id", "4294967295"},
       [](const Options& o) { EXPECT_EQ(o.windowId, 0xFFFFFFFFu); },
       "largest 32-bit window id"},
      {{"--geometry", "640x480"},
       [](const Options& o) {
         EXPECT_EQ(o.geometry, (PixelSize{640, 480}));
       },
       "geometry"},
      {{"-geometry=32767X1"},
       [](const Options& o) {
         EXPECT_EQ(o.geometry, (PixelSize{32767, 1}));
       },
       "largest geometry"},
      {{"-fullscreen", "--fps", "-full-repaint"},
       [](const Options& o) {
         EXPECT_TRUE(o.fullscreen);
         EXPECT_TRUE(o.fps);
         EXPECT_TRUE(o.fullRepaint);
       },
       "flags"},
      {{"--display", ":3"}, [](const Options& o) { EXPECT_EQ(o.display, ":3"); }, "display"},
      {{"-root", "-install", "-noinstall", "-mono", "-visual", "TrueColor", "-delay", "20000",
        "-foreground", "white", "--background=black"},
       [](const Options& o) { EXPECT_EQ(o.role, R::X11Root); },
       "XScreenSaver's generic options"},
      {{"render", "-size", "64x48", "--frames=5", "--output", "f.png", "-trace=t.jsonl"},
       [](const Options& o) {
         EXPECT_EQ(o.size, (PixelSize{64, 48}));
         EXPECT_EQ(o.frames, 5);
         EXPECT_EQ(o.output, "f.png");
         EXPECT_EQ(o.trace, "t.jsonl");
       },
       "render options"},
      {{"render", "--output", "frames/f%04d.png"},
       [](const Options& o) { EXPECT_EQ(o.output, "frames/f%04d.png"); },
       "frame pattern, kept as text for the headless host"},
      {{"render", "--output", "A.GIF"},
       [](const Options& o) { EXPECT_EQ(o.output, "A.GIF"); },
       "gif, any case"},
      {{"render", "--output", "a.webp", "--trace", "-"},
       [](const Options& o) {
         EXPECT_EQ(o.output, "a.webp");
         EXPECT_EQ(o.trace, "-");
       },
       "webp, stdout"},
      {{"--seed", "0"}, [](const Options& o) { EXPECT_EQ(o.seed, 0u); }, "seed 0"},
      {{"render", "--seed=4294967295"},
       [](const Options& o) { EXPECT_EQ(o.seed, 4294967295u); },
       "largest seed"},
      {{"--animation-type", "grow"},
       [](const Options& o) { EXPECT_EQ(o.animationType, 0); },
       "grow"},
      {{"--animation-type", "Slide-Right"},
       [](const Options& o) { EXPECT_EQ(o.animationType, 1); },
       "slide-right in any case"},
      {{"--animation-type=slide-up"},
       [](const Options& o) { EXPECT_EQ(o.animationType, 2); },
       "slide-up"},
      {{"--animation-type", "-9223372036854775808"},
       [](const Options& o) { EXPECT_EQ(o.animationType, INT64_MIN); },
       "any 64-bit type"},
      {{"--bar-count", "1"}, [](const Options& o) { EXPECT_EQ(o.barCount, 1); }, "one bar"},
      {{"--bar-count=9223372036854775807"},
       [](const Options& o) { EXPECT_EQ(o.barCount, INT64_MAX); },
       "largest bar count"},
      {{"--color-scheme", "TETRADIC"},
       [](const Options& o) { EXPECT_EQ(o.colorSchemeType, 7); },
       "tetradic in capitals"},
      {{"--color-scheme", "split-complementary"},
       [](const Options& o) { EXPECT_EQ(o.colorSchemeType, 5); },
       "split-complementary"},
      {{"--color-scheme", "analogous"},
       [](const Options& o) { EXPECT_EQ(o.colorSchemeType, 0); },
       "analogous"},
      {{"-color-scheme=-1"},
       [](const Options& o) { EXPECT_EQ(o.colorSchemeType, -1); },
       "a scheme number outside the names"},
      {{"render", "--quiet"}, [](const Options& o) { EXPECT_TRUE(o.quiet); }, "quiet"},
      {{"--verbose"},
       [](const Options& o) {
         EXPECT_TRUE(o.verbose);
         EXPECT_FALSE(o.quiet);
       },
       "verbose"},
      {{"--geometry", "640x480"},
       [](const Options& o) { EXPECT_EQ(o.position, std::nullopt); },
       "no position"},
      {{"--geometry", "640x480+10+20"},
       [](const Options& o) {
         EXPECT_EQ(o.geometry, (PixelSize{640, 480}));
         EXPECT_EQ(o.position, (WindowPosition{10, 20, false, false}));
       },
       "position from the top-left corner"},
      {{"--geometry", "1x1-0-0"},
       [](const Options& o) {
         // A plain signed offset could not hold this case, as -0 equals 0. The corner is therefore
         // kept in the two flags, and the offsets stay at 0.
         EXPECT_EQ(o.position, (WindowPosition{0, 0, true, true}));
       },
       "flush with the bottom-right corner (-0 is not +0)"},
      {{"--geometry", "8x8+32767-5"},
       [](const Options& o) {
         // The offsets are stored without their sign: +32767-5 becomes 32767 from the left and 5
         // from the bottom, with the second flag alone set.
         EXPECT_EQ(o.position, (WindowPosition{32767, 5, false, true}));
       },
       "mixed signs, largest offset"},
      {{"--geometry", "8x8+1+1", "--geometry", "9x9"},
       [](const Options& o) {
         EXPECT_EQ(o.geometry, (PixelSize{9, 9}));
         // The position belongs to the --geometry that gave it, so the second one resets it as
         // well as the size; keeping +1+1 here would place a 9x9 window where nobody asked for it.
         EXPECT_EQ(o.position, std::nullopt);
       },
       "a later geometry without a position drops the earlier one"},
      {{"--scale", "2"}, [](const Options& o) { EXPECT_EQ(o.scale, 2.0); }, "scale"},
      {{"render", "--scale=1.25"},
       [](const Options& o) { EXPECT_EQ(o.scale, 1.25); },
       "scale 1.25"},
      {{"render", "--scale=0.0625"},
       [](const Options& o) { EXPECT_EQ(o.scale, 0.0625); },
       "the smallest usable scale"},
      {{"render", "--size", "64x64", "--scale", "32"},
       [](const Options& o) { EXPECT_EQ(o.scale, 32.0); },
       "the largest"},
      {{"render", "--size", "16383x10", "--scale", "2"},
       [](const Options& o) { EXPECT_EQ(o.scale, 2.0); },
       "scale up to the largest side"},
      {{"--root", "--geometry", "20000x100", "--scale", "2"},
       [](const Options& o) { EXPECT_EQ(o.scale, 2.0); },
       "the geometry is not the view's size on the root window"},
      {{"--window-id", "0x1", "--scale", "2", "--geometry", "100x20000"},
       [](const Options& o) { EXPECT_EQ(o.scale, 2.0); },
       "nor on a window handed over"},
      {{"--wayland", "--geometry", "20000x100", "--scale", "2"},
       [](const Options& o) { EXPECT_EQ(o.scale, 2.0); },
       "nor on Wayland"},
      {{"--wayland", "--no-input-exit"},
       [](const Options& o) {
         EXPECT_EQ(o.role, R::WaylandSaver);
         EXPECT_TRUE(o.noInputExit);
       },
       "wayland saver"},
      {{"--wayland", "--background"},
       [](const Options& o) { EXPECT_EQ(o.role, R::WaylandWallpaper); },
       "wayland wallpaper"},
      {{"--background", "--wayland"},
       [](const Options& o) { EXPECT_EQ(o.role, R::WaylandWallpaper); },
       "a flag after --background is no colour"},
      {{"-background", "black", "--root"},
       [](const Options& o) { EXPECT_EQ(o.role, R::X11Root); },
       "XScreenSaver's -background C is ignored"},
      {{"render", "--output", "100%.png"},
       [](const Options& o) { EXPECT_EQ(o.output, "100%.png"); },
       "a name with a percent sign is kept as it is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ParseResult r =
        parseOptions(std::span<const std::string_view>(c.args.data(), c.args.size()));
    // A failed ASSERT leaves the whole test, so the rows after the first refused one are not run.
    // It has to come before the check, which would otherwise compare the fields of an unsuccessful
    // parse.
    ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.text;
    EXPECT_EQ(r.exitStatus(), 0);
    c.check(r.options);
  }
}

// The role comes from every saver option together: the same options in any order give it.
TEST(OptionsTest, TheRoleDoesNotDependOnTheOrderOfTheOptions) {
  using R = Options::Role;
  // The order in which a row lists its arguments does not matter, since the loop sorts them first.
  // The rows also fix which option prevails: with --wayland, --window wins over --background,
  // while --root and --window-id leave the Wayland saver in place.
  const struct {
    std::vector<std::string_view> args;
    R role;
  } cases[] = {
      {{"--wayland"}, R::WaylandSaver},
      {{"--wayland", "--no-input-exit"}, R::WaylandSaver},
      {{"--wayland", "--window"}, R::WaylandWindow},
      {{"--wayland", "--background"}, R::WaylandWallpaper},
      {{"--wayland", "--background", "--window"}, R::WaylandWindow},
      {{"--wayland", "--root"}, R::WaylandSaver},
      {{"--wayland", "--window-id", "0x5"}, R::WaylandSaver},
      {{"--background"}, R::X11Window},
      {{"--no-input-exit", "--root"}, R::X11Root},
      {{"--window-id", "0x5", "--fps"}, R::X11WindowId},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> args = c.args;
    // next_permutation steps through the orders in ascending sequence and returns false after the
    // last, so only a sorted start reaches them all. Three different arguments give 3! = 6 orders.
    // The do loop makes sure that the sorted order itself is tried too.
    std::sort(args.begin(), args.end());
    do {
      std::string joined;
      for (const auto a : args) joined += std::string(a) + " ";
      SCOPED_TRACE(joined);
      // A value stays behind its option.
      bool valueFirst = false;
      // An order that parts 0x5 from --window-id is a different command line and not a reordering
      // of the same options. With --wayland, --window-id and 0x5, two of the six orders keep the
      // pair together and are parsed. The test for i == 0 comes first so that args[i - 1] is not
      // read before the start.
      for (std::size_t i = 0; i < args.size(); i++) {
        const bool isValue = args[i] == "0x5";
        if (isValue && (i == 0 || args[i - 1] != "--window-id")) valueFirst = true;
      }
      // In a do loop, continue jumps to the condition, so next_permutation still moves on and a
      // skipped order cannot make the loop spin.
      if (valueFirst) continue;
      const ParseResult r = parseOptions(std::span<const std::string_view>(args));
      ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.text;
      EXPECT_EQ(r.options.role, c.role);
    } while (std::next_permutation(args.begin(), args.end()));
  }
}

// One refused command line. The expected text is looked up as a part of the error: a bare option
// name leaves the wording free, while a longer text such as "--fps takes no value" pins it.
struct BadCase {
  std::vector<std::string_view> args;
  const char* mustName;  // the option or text the one error line names
};

TEST(OptionsTest, RejectsBadInputWithOneLineNamingTheOption) {
  // The scale rows give --scale before the size as well as after it, so the limit on the scaled
  // side has to be checked once both are known and not while either one is being read.
  const std::vector<BadCase> cases = {
      {{"--bogus"}, "--bogus"},
      {{"render", "-x"}, "-x"},
      {{"draw"}, "'draw'"},
      {{"--root", "stray"}, "'stray'"},
      {{"--root", "render"}, "'render'"},
      {{"--"}, "'--'"},
      {{"--window-id"}, "--window-id needs a value"},
      {{"--window-id", "0"}, "--window-id"},
      {{"--window-id", "0x"}, "--window-id"},
      {{"--window-id", "0x12g"}, "--window-id"},
      {{"--window-id", "12abc"}, "--window-id"},
      {{"--window-id", "-5"}, "--window-id"},
      {{"--window-id", "+5"}, "--window-id"},
      {{"--window-id", " 5"}, "--window-id"},
      {{"--window-id", "4294967296"}, "--window-id"},
      {{"--window-id", "0x100000000"}, "--window-id"},
      {{"--window-id", "99999999999999999999999"}, "--window-id"},
      {{"--geometry", "640"}, "--geometry"},
      {{"--geometry", "0x480"}, "--geometry"},
      {{"--geometry", "32768x10"}, "--geometry"},
      {{"render", "--size", "64x-48"}, "--size"},
      {{"render", "--size", "64x48+0+0"}, "--size"},
      {{"render", "--size", "x48"}, "--size"},
      {{"render", "--frames", "0"}, "--frames"},
      {{"render", "--frames", "ten"}, "--frames"},
      {{"render", "--frames", "99999999999999999999"}, "--frames"},
      {{"--seed", "-1"}, "--seed"},
      {{"--seed", "4294967296"}, "--seed"},
      {{"--seed", "7x"}, "--seed"},
      {{"--seed="}, "--seed"},
      {{"--animation-type", "spin"}, "--animation-type"},
      {{"--animation-type", "9223372036854775808"}, "--animation-type"},
      {{"--bar-count", "7.5"}, "--bar-count"},
      // The settings sheet stores no count below 1; 0 would render only black.
      {{"--bar-count", "0"}, "--bar-count"},
      {{"--bar-count", "-3"}, "--bar-count"},
      {{"--bar-count", ""}, "--bar-count"},
      {{"--color-scheme", "mauve"}, "--color-scheme"},
      {{"--color-scheme", "split complementary"}, "--color-scheme"},
      {{"--fps=yes"}, "--fps takes no value"},
      {{"--size", "64x48"}, "--size is an option of 'quorvane render'"},
      {{"--output", "a.png"}, "--output"},
      {{"render", "--root"}, "--root"},
      {{"render", "-visual", "default"}, "--visual"},
      {{"render", "--trace="}, "--trace"},
      {{"--geometry", "64x48+1"}, "--geometry"},
      {{"--geometry", "64x48+1+"}, "--geometry"},
      {{"--geometry", "64x48++1+1"}, "--geometry"},
      {{"--geometry", "64x48+1+1+1"}, "--geometry"},
      {{"--geometry", "64x48+32768+0"}, "--geometry"},
      {{"--geometry", "+10+10"}, "--geometry"},
      {{"--scale", "0"}, "--scale"},
      {{"--scale", "-1"}, "--scale"},
      {{"--scale", "inf"}, "--scale"},
      {{"--scale", "nan"}, "--scale"},
      {{"--scale", "2x"}, "--scale"},
      {{"--scale", ""}, "--scale"},
      {{"--scale", "+2"}, "--scale"},
      {{"render", "--size", "16384x10", "--scale", "2"}, "32767"},
      {{"render", "--scale", "2", "--size", "10x16384"}, "--scale"},
      {{"render", "--scale", "1e300"}, "--scale"},
      {{"--scale", "1e-320"}, "--scale: '1e-320' is not a number from 0.0625 to 32"},
      {{"render", "--scale", "0.0001"}, "--scale: '0.0001' is not a number from 0.0625 to 32"},
      {{"--scale", "32.5"}, "--scale: '32.5' is not a number from 0.0625 to 32"},
      {{"--geometry", "16384x10", "--scale", "2"}, "32767"},
      {{"--scale", "2", "--window", "--geometry", "10x16384"}, "--scale"},
      {{"--verbose=1"}, "--verbose takes no value"},
      {{"render", "--wayland"}, "--wayland"},
      {{"render", "--background"}, "--background"},
  };
  for (const auto& c : cases) {
    const ParseResult r =
        parseOptions(std::span<const std::string_view>(c.args.data(), c.args.size()));
    // There is no SCOPED_TRACE in this loop, so the joined arguments go into the messages to show
    // which row failed.
    std::string joined;
    for (auto a : c.args) joined += std::string(a) + " ";
    ASSERT_EQ(r.kind, ParseResult::Kind::Error) << joined;
    EXPECT_EQ(r.exitStatus(), 2) << joined;
    EXPECT_NE(r.text.find(c.mustName), std::string::npos) << joined << "-> " << r.text;
    // The error must hold no newline at all, not even at its end.
    EXPECT_EQ(r.text.find('\n'), std::string::npos) << joined << "-> " << r.text;
    // rfind with position 0 tries the start of the text and nowhere else, which makes it a prefix
    // test. The prefix also fits errors that begin with "quorvane render".
    EXPECT_EQ(r.text.rfind("quorvane", 0), 0u) << r.text;
  }
}

// The hint of an error names the help that lists the options of its mode.
TEST(OptionsTest, AnErrorsHintNamesTheHelpOfItsMode) {
  // These texts are compared whole, so a change to the wording has to be made here too. They also
  // show that a stray first word is reported as an unknown command, as with "draw", but a stray
  // word after an option or after render as an unexpected argument.
  const struct {
    std::vector<std::string_view> args;
    const char* error;
  } cases[] = {
      {{"--frams", "10"}, "quorvane: unknown option '--frams' (see quorvane --help)"},
      {{"render", "--frams", "10"},
       "quorvane render: unknown option '--frams' (see quorvane render --help)"},
      {{"--root", "stray"}, "quorvane: unexpected argument 'stray' (see quorvane --help)"},
      {{"render", "f.png"},
       "quorvane render: unexpected argument 'f.png' (see quorvane render --help)"},
      {{"render", "--"}, "quorvane render: unexpected argument '--' (see quorvane render --help)"},
      {{"draw"},
       "quorvane: unknown command 'draw' (the commands are 'render', 'activate' and 'deactivate'; "
       "see quorvane --help)"},
  };
  for (const auto& c : cases) {
    const ParseResult r = parseOptions(std::span<const std::string_view>(c.args));
    EXPECT_EQ(r.kind, ParseResult::Kind::Error);
    EXPECT_EQ(r.text, c.error);
  }
}

// A file that cannot be opened gives an empty string and no error, which is why the caller asserts
// that the texts are not empty before it searches them.
std::string readSourceFile(const char* path) {
  std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/" + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OptionsTest, HelpShowsTheOptionsOfItsModeAndExitsZero) {
  // The row with --bogus after --help expects the help, so parsing has to stop at --help and leave
  // the rest unread.
  struct Case {
    std::vector<std::string_view> args;
    Options::Mode mode;
  } cases[] = {
      {{"--help"}, Options::Mode::Saver},
      {{"-help"}, Options::Mode::Saver},
      {{"-h"}, Options::Mode::Saver},
      {{"--root", "--help", "--bogus"}, Options::Mode::Saver},
      {{"render", "--help"}, Options::Mode::Render},
      {{"render", "-h"}, Options::Mode::Render},
  };
  for (const auto& c : cases) {
    const ParseResult r = parseOptions(std::span<const std::string_view>(c.args));
    ASSERT_EQ(r.kind, ParseResult::Kind::Help);
    EXPECT_EQ(r.exitStatus(), 0);
    EXPECT_EQ(r.text, usageText(c.mode));
  }
  const std::string saver = usageText(Options::Mode::Saver);
  const std::string render = usageText(Options::Mode::Render);
  // Each help shows exactly the options its mode accepts.
  for (const OptionName& option : optionNames()) {
    // The options marked as ignored are spelled with one dash in the help, and the others with
    // two, so the name is built the same way before it is searched for.
    const std::string name = (option.ignored ? "-" : "--") + std::string(option.name);
    for (const auto mode : {Options::Mode::Saver, Options::Mode::Render}) {
      const std::string& help = mode == Options::Mode::Saver ? saver : render;
      std::vector<std::string_view> args;
      if (mode == Options::Mode::Render) args.push_back("render");
      args.push_back(name);
      // One dummy value serves every option, whether it suits it or not: 1x1 is a valid
      // --geometry, a bad number for --frames and a stray argument after --root. Errors of that
      // sort do not matter here.
      args.push_back("1x1");
      const ParseResult r = parseOptions(std::span<const std::string_view>(args));
      // An option counts as refused by the mode only when the error says that it belongs
      // elsewhere. Any other error shows that the mode knew the option and stumbled over the
      // value, so the phrase " is an option of " must stay in that message for this test to work.
      const bool accepted = r.kind != ParseResult::Kind::Error ||
                            r.text.find(" is an option of ") == std::string::npos;
      // The character after the name has to end it; otherwise --window would count as shown
      // wherever --window-id is listed.
      const bool shown = help.find(name + " ") != std::string::npos ||
                         help.find(name + ",") != std::string::npos ||
                         help.find(name + "\n") != std::string::npos;
      EXPECT_EQ(shown, accepted) << name << " in the help of mode " << static_cast<int>(mode);
    }
  }
  EXPECT_NE(saver.find("render --help"), std::string::npos);
  for (const std::string& help : {saver, render}) {
    // The lambda returns its vector by value and the range-for keeps that vector alive for the
    // whole loop. The lines are copies, so they do not depend on the stream, which is gone by
    // then.
    for (const std::string& line : [&] {
           std::vector<std::string> out;
           std::stringstream in(help);
           for (std::string l; std::getline(in, l);) out.push_back(l);
           return out;
         }()) {
      EXPECT_LE(line.size(), 96u) << line;
    }
  }
  const ParseResult v = parse({"-version"});
  EXPECT_EQ(v.kind, ParseResult::Kind::Version);
  EXPECT_EQ(v.text.rfind("quorvane ", 0), 0u);
}

// Walks the option table and looks for each name in the manual page and in the three Markdown
// pages taken as one text, so an option that is added without documentation fails here.
TEST(OptionsTest, TheManualPageAndTheReadmeNameEveryOption) {
  const std::string manual = readSourceFile("docs/quorvane.6");
  // The README's recipes name a few; the reference of each mode names all of its own.
  const std::string readme = readSourceFile("README.md") + readSourceFile("docs/usage.md") +
                             readSourceFile("docs/render.md");
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(readme.empty());
  for (const OptionName& option : optionNames()) {
    std::string roff = option.ignored ? "\\-" : "\\-\\-";
    // The manual page writes each hyphen as an escaped one, so the search text must do the same:
    // --lock-after is looked up as \-\-lock\-after.
    for (const char c : option.name) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    // The opening backtick is part of the search but no closing one is, so that an option shown
    // together with its value, as in `--seed N`, is found as well.
    const std::string markdown = (option.ignored ? "`-" : "`--") + std::string(option.name);
    EXPECT_NE(manual.find(roff), std::string::npos) << roff << " in docs/quorvane.6";
    EXPECT_NE(readme.find(markdown), std::string::npos)
        << markdown << " in README.md, docs/usage.md or docs/render.md";
  }
}

// The counterpart of the help row with --bogus last: arguments are taken from left to right, and
// the first one that settles the result wins.
TEST(OptionsTest, AnErrorBeforeHelpWins) {
  EXPECT_EQ(parse({"--bogus", "--help"}).kind, ParseResult::Kind::Error);
}

TEST(OptionsTest, ParseTakesTheArgvOfMain) {
  // The count of 4 leaves out the closing null pointer, and the program's name in front must be
  // skipped; taken as an argument, it would stand where the command render is expected.
  const char* argv[] = {"quorvane", "render", "--frames", "3", nullptr};
  const ParseResult r = parseOptions(4, argv);
  ASSERT_EQ(r.kind, ParseResult::Kind::Run);
  EXPECT_EQ(r.options.mode, Options::Mode::Render);
  EXPECT_EQ(r.options.frames, 3);
}

TEST(OptionsTest, TheIdleModeAndItsCommands) {
  const ParseResult plain = parse({"--idle", "300"});
  ASSERT_EQ(plain.kind, ParseResult::Kind::Run) << plain.text;
  EXPECT_EQ(plain.options.mode, Options::Mode::Idle);
  EXPECT_EQ(plain.options.idleSeconds, 300u);
  // This asks whether the optional is empty, not whether it is zero: a lock delay of 0 is a valid
  // setting, as the next case but one shows.
  EXPECT_FALSE(plain.options.lockAfterSeconds);
  EXPECT_FALSE(plain.options.lockCommand);

  // Alone, or before another option, --idle takes the saved time.
  for (const ParseResult& r : {parse({"--idle"}), parse({"--idle", "--quiet"})}) {
    ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.text;
    EXPECT_EQ(r.options.mode, Options::Mode::Idle);
    // The missing time stays an empty optional while the mode is still Idle, so code that reads
    // the options can tell a bare --idle from one with a time.
    EXPECT_FALSE(r.options.idleSeconds);
  }

  // The lock options stand before --idle here, so their need for it can be judged only after all
  // arguments are read. The command is split into words as a shell would do it: the quotes go, and
  // the space between them stays, which gives four words with "00 00" as the last.
  const ParseResult lock =
      parse({"-lock-command", "swaylock -f -c '00 00'", "--lock-after=0", "--idle=86400"});
  ASSERT_EQ(lock.kind, ParseResult::Kind::Run) << lock.text;
  EXPECT_EQ(lock.options.idleSeconds, 86400u);
  EXPECT_EQ(lock.options.lockAfterSeconds, 0u);
  EXPECT_EQ(lock.options.lockCommand, (std::vector<std::string>{"swaylock", "-f", "-c", "00 00"}));

  // The fade: about a second unless given, 0 for none.
  EXPECT_EQ(plain.options.fadeMilliseconds, 1000u);
  // 0 and 10000 are the ends of the accepted range; 10001 is among the refused values below. The
  // first pair is spelled out because the element type of the list is deduced from it.
  for (const auto& [given, fade] : {std::pair{"0", 0u}, {"10000", 10000u}, {"250", 250u}}) {
    const ParseResult r = parse({"--idle", "--fade", given});
    ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.text;
    EXPECT_EQ(r.options.fadeMilliseconds, fade);
  }

  for (const char* verb : {"activate", "deactivate"}) {
    const ParseResult r = parse({verb});
    ASSERT_EQ(r.kind, ParseResult::Kind::Run) << r.text;
    EXPECT_EQ(r.options.mode, Options::Mode::Control);
    EXPECT_EQ(r.options.controlVerb, verb);
  }

  // The value of --idle is optional, so a next word that starts with a dash is read as an option:
  // --idle -5 complains about an unknown option -5. The value of --lock-after is required, so -1
  // is taken as its value and fails the range check. After an equals sign a value always counts as
  // given, even an empty one.
  const struct {
    std::vector<std::string_view> args;
    const char* error;
  } bad[] = {
      {{"--idle", "0"}, "quorvane: --idle takes whole seconds from 1 to 86400 (a day), not \"0\""},
      {{"--idle", "86401"}, "--idle takes whole seconds from 1 to 86400"},
      {{"--idle", "5m"}, "not \"5m\""},
      {{"--idle=1.5"}, "not \"1.5\""},
      {{"--idle=+5"}, "not \"+5\""},
      {{"--idle="}, "not \"\""},
      {{"--idle", "-5"}, "unknown option '-5'"},
      {{"--idle", "99999999999999999999"}, "--idle takes whole seconds"},
      {{"--idle", "--lock-after", "-1"}, "--lock-after takes whole seconds from 0 to 86400"},
      {{"--idle", "--lock-after", "86401"}, "--lock-after takes whole seconds from 0 to 86400"},
      {{"--idle", "--lock-command", "'open"}, "--lock-command \"'open\""},
      {{"--idle", "--lock-command", " "}, "--lock-command \" \""},
      {{"--idle", "--fade", "10001"},
       "--fade takes whole milliseconds from 0 to 10000, not \"10001\""},
      {{"--idle", "--fade", "1s"}, "not \"1s\""},
      {{"--fade", "500"}, "--fade needs --idle"},
      {{"--lock-after", "5"}, "--lock-after needs --idle"},
      {{"--lock-command", "true"}, "--lock-command needs --idle"},
      {{"--idle", "--root"}, "--idle covers every screen of the session by itself"},
      {{"--wayland", "--idle", "60"}, "--idle covers every screen of the session by itself"},
      {{"render", "--idle", "60"}, "--idle is an option of the screen-saver mode"},
      {{"activate", "--quiet"}, "'quorvane activate' takes no arguments, not '--quiet'"},
  };
  for (const auto& c : bad) {
    const ParseResult r = parseOptions(std::span<const std::string_view>(c.args));
    ASSERT_EQ(r.kind, ParseResult::Kind::Error) << c.error;
    EXPECT_EQ(r.exitStatus(), kExitUsage);
    EXPECT_NE(r.text.find(c.error), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find('\n'), std::string::npos) << r.text;
  }
}

// The values are picked to strain the path to the store: 1000000000000 does not fit in 32 bits,
// and -1 is no named colour scheme, yet both must come back unchanged.
TEST(ApplyOptionsTest, PutsTheSettingsInTheOverlayAndSeedsReproducibly) {
  testing::LogCapture log;
  // The overrides are shared by the whole process, so what another test left there is dropped
  // first, and this test's own values are dropped at its end.
  ScreenSaverDefaults::clearOverrides();
  Options options;
  options.animationType = 0;
  options.barCount = 1000000000000;
  options.colorSchemeType = -1;
  options.seed = 7;
  EXPECT_EQ(applyOptions(options), 7u);
  // The first number after seeding is kept as the mark of the sequence. Nothing else may call
  // random() between applyOptions and this line, or the comparison further down would fail.
  const long first = random();
  EXPECT_EQ(log.count("seed: 7"), 1u);
  auto store = ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName);
  EXPECT_EQ(store->integerForKey(kAnimationTypeKey), 0);
  EXPECT_EQ(store->integerForKey(kBarCountKey), 1000000000000);
  EXPECT_EQ(store->integerForKey(kColorSchemeTypeKey), -1);

  // Applying the same options again must seed the generator anew, so that random() starts over;
  // without that, the next call would give the second number of the sequence.
  applyOptions(options);
  EXPECT_EQ(random(), first);
  ScreenSaverDefaults::clearOverrides();
}

TEST(ApplyOptionsTest, WithoutASeedDrawsOneAndLogsIt) {
  testing::LogCapture log;
  const std::uint32_t a = applyOptions(Options{});
  const std::uint32_t b = applyOptions(Options{});
  // If both draws happen to agree, the two log lines are the same text and the count is 2, so this
  // check holds in that case too and leaves the complaint to the one below.
  EXPECT_EQ(log.count("seed: " + std::to_string(a)), a == b ? 2u : 1u);
  // Two draws of 32 bits agree by chance once in four billion runs.
  EXPECT_NE(a, b);
  Options seeded;
  // The drawn seed is passed back as a given one, as a user would do with the number from the log;
  // two runs with it must start random() at the same value.
  seeded.seed = a;
  applyOptions(seeded);
  const long replay = random();
  applyOptions(seeded);
  EXPECT_EQ(random(), replay);
}

}  // namespace
}  // namespace quorvane
