/*
 * Reads the command line into Options from a single table of rows, each of which ties an option to
 * its mode, its help text and, unless it is ignored, a handler that stores its value. A leading
 * command word is dealt with first, then the handlers run as the options are read, and only
 * afterwards are the role, the idle mode and the combinations of options settled, so that the
 * order of the options does not matter. The usage text and the list of option names come from the
 * same table. Errors are returned as a result with a message, not printed here.
 */
#include "hosts/common/Options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "hosts/common/CommandLine.h"
#include "hosts/common/IdleValues.h"
#include "hosts/common/OptionValues.h"
#include "hosts/common/Scale.h"
#include "platform/Drawing.h"
#include "platform/ScreenSaverView.h"
#include "platform/StrictInteger.h"
#include "platform/Text.h"
#include "quorvane/Version.h"
#include "saver/ColorSchemes.h"
#include "saver/Constants.h"

namespace quorvane {
namespace {

using namespace options;

// Which command line a row belongs to; Wayland rows are screen-saver rows shown apart.
enum Scope : int { Both, Saver, Wayland, Idle, Render, Ignored };
using cli::Value;

// What the saver options asked for; their order must not matter, so the role is chosen from
// all of them once the command line has been read (resolveRole).
struct SaverChoice {
  Options::Role x11 = Options::Role::X11Window;  // the last of --window, --root, --window-id
  bool wayland = false;
  bool window = false;      // --window: with --wayland, a window instead of the saver
  bool background = false;  // with --wayland: the wallpaper
};

// What the handlers write to. The reference leads straight into the result being built, and the
// other members hold what is needed only until the whole line has been read and checked.
struct ParseState {
  Options& options;
  SaverChoice saver;
  bool idle = false;  // --idle, with or without its number
  bool fadeGiven = false;
};

using OptionRow = cli::Row<ParseState>;
using Context = cli::Call<ParseState>;

// Stores a parsed value in its field, or rejects the text with what was expected.
template <class Field, class Parsed>
void storeOrReject(Context& c, const std::optional<Parsed>& parsed, Field Options::*field,
                   std::string_view expected) {
  // A rejected text leaves the field at its earlier value. Field and Parsed are deduced
  // separately, so the parsed type need not be the exact type of the member, only assignable to
  // it.
  if (parsed) {
    c.state.options.*field = *parsed;
  } else {
    c.badValue(expected);
  }
}

// Built once, on the first call. The help prints the rows of a group in the order they stand here,
// so moving a row moves its help line. Handlers capture nothing and reach the options only through
// the context, which lets one static table serve repeated parses.
const std::vector<OptionRow>& optionTable() {
  static const std::vector<OptionRow> table = {
      // The screen saver on X11.
      {"window", "", Scope::Saver, "draw in a window of its own (the default)",
       [](Context& c) {
         // --window needs both members. The role lets it override an earlier --root or
         // --window-id, while the flag records that it was given at all, which the role cannot
         // show because X11Window is also the default.
         c.state.saver.x11 = Options::Role::X11Window;
         c.state.saver.window = true;
       }},
      {"root", "", Scope::Saver,
       "draw on the window in $XSCREENSAVER_WINDOW, else on the root window",
       [](Context& c) { c.state.saver.x11 = Options::Role::X11Root; }},
      {"window-id", "ID", Scope::Saver, "draw on an existing window (hex 0x... or decimal)",
       [](Context& c) {
         if (auto v = parseWindowId(*c.value)) {
           c.state.saver.x11 = Options::Role::X11WindowId;
           c.state.options.windowId = *v;
         } else {
           c.badValue("a window id (hex 0x... or decimal, non-zero, 32 bits)");
         }
       }},
      {"geometry", "WxH[+X+Y]", Scope::Saver,
       "size of the window (default 1280x720) and, as in X, where it goes: +X+Y from the "
       "top-left corner of the screen, -X-Y from the bottom-right one",
       [](Context& c) {
         // parseGeometry changes the size and position only when the whole text is valid, so
         // handing it the fields directly cannot leave half a geometry behind.
         if (!parseGeometry(*c.value, c.state.options.geometry, c.state.options.position)) {
           c.badValue("a geometry WxH, WxH+X+Y or WxH-X-Y with sides from 1 to " + maxSide() +
                      " and offsets up to " + maxSide());
         }
       }},
      {"fullscreen", "", Scope::Saver, "ask the window manager for full screen",
       [](Context& c) { c.state.options.fullscreen = true; }},
      {"fps", "", Scope::Saver, "show the frame rate and load",
       [](Context& c) { c.state.options.fps = true; }},
      {"full-repaint", "", Scope::Saver,
       "present the whole picture every frame, not only what changed",
       [](Context& c) { c.state.options.fullRepaint = true; }},
      {"display", "DISPLAY", Scope::Saver, "the X display to use (default $DISPLAY)",
       [](Context& c) { c.state.options.display = std::string(*c.value); }},
      // The screen saver on Wayland.
      {"wayland", "", Scope::Wayland,
       "draw on Wayland: over every output, ending on input (or, with --window, in a window "
       "of its own)",
       [](Context& c) { c.state.saver.wayland = true; }},
      {"background", "", Scope::Wayland,
       "with --wayland: a live wallpaper on the background layer of every output, which input "
       "never ends (-background C, a colour as XScreenSaver may pass, is ignored)",
       [](Context& c) {
         // The value is optional, so it may be absent here and must be tested, not read. Only the
         // bare form asks for the wallpaper; with a value the option does nothing.
         if (!c.value) c.state.saver.background = true;
       },
       Value::Optional},
      {"no-input-exit", "", Scope::Wayland,
       "with --wayland: keep running through input, for idle daemons that stop the saver "
       "themselves",
       [](Context& c) { c.state.options.noInputExit = true; }},
      // The resident idle watcher.
      {"idle", "[SECONDS]", Scope::Idle,
       "run as the session's screen saver: show the saver after SECONDS (1 to 86400) without "
       "input, take it down at the first input, and wait again (without SECONDS: the idle time "
       "saved by quorvane-settings, else 300)",
       [](Context& c) {
         // The flag is set before the value is looked at, because a bare --idle also selects the
         // mode. In that case idleSeconds is left alone, so the saved time can be used.
         c.state.idle = true;
         if (!c.value) return;
         std::string error;
         if (auto v = idle::parseIdleSeconds(*c.value, &error)) {
           c.state.options.idleSeconds = *v;
         } else {
           // The idle parsers compose the message themselves, so it is handed on as it is instead
           // of going through badValue, which takes only a description of the expected value.
           c.error = error;
         }
       },
       Value::Optional},
      {"lock-after", "SECONDS", Scope::Idle,
       "with --idle: run the lock command once the saver has shown SECONDS (1 to 86400; 0: "
       "never, as in quorvane-settings)",
       [](Context& c) {
         std::string error;
         if (auto v = idle::parseLockAfter(*c.value, &error)) {
           c.state.options.lockAfterSeconds = *v;
         } else {
           c.error = error;
         }
       }},
      {"blank-after", "SECONDS", Scope::Idle,
       "with --idle: turn the displays off once the saver has shown SECONDS (1 to 86400; 0: "
       "never, as in quorvane-settings)",
       [](Context& c) {
         std::string error;
         if (auto v = idle::parseBlankAfter(*c.value, &error)) {
           c.state.options.blankAfterSeconds = *v;
         } else {
           c.error = error;
         }
       }},
      {"fade", "MILLISECONDS", Scope::Idle,
       "with --idle: fade the saver in over MILLISECONDS (0 to 10000; default 1000) where the "
       "display system blends (Wayland; X11 with a compositing manager); 0 shows it at once",
       [](Context& c) {
         std::string error;
         if (auto v = idle::parseFade(*c.value, &error)) {
           // Noted apart from the number, since 0 is a valid fade: checkIdle can then refuse a
           // --fade without --idle whatever its value.
           c.state.options.fadeMilliseconds = *v;
           c.state.fadeGiven = true;
         } else {
           c.error = error;
         }
       }},
      {"not-when-audio", "", Scope::Idle,
       "with --idle: no saver while a sound server's output stream plays",
       [](Context& c) { c.state.options.notWhenAudio = true; }},
      {"not-when-fullscreen", "", Scope::Idle,
       "with --idle: no saver over a focused fullscreen window",
       [](Context& c) { c.state.options.notWhenFullscreen = true; }},
      {"corner", "CORNER=now|never", Scope::Idle,
       "with --idle: show the saver when the pointer rests in CORNER (top-left, top-right, "
       "bottom-left, bottom-right), or keep it away while it is there; may be given for each",
       [](Context& c) {
         std::string error;
         if (auto v = idle::parseCorner(*c.value, &error)) {
           // Corners are collected in the order given. Nothing is replaced here, so naming the
           // same corner twice leaves two entries in the list.
           c.state.options.corners.push_back(*v);
         } else {
           c.error = error;
         }
       }},
      {"lock-command", "CMD", Scope::Idle,
       "with --idle: the command that locks the session (default: loginctl lock-session)",
       [](Context& c) {
         std::string error;
         // Two failures meet in the else branch: text that cannot be split, which brings its own
         // error, and text that splits into no words at all, for which the error is still empty
         // and the fixed message stands in. An accepted command therefore has at least one word.
         if (auto v = idle::parseLockCommand(*c.value, &error); v && !v->empty()) {
           c.state.options.lockCommand = std::move(*v);
         } else {
           c.error = error.empty() ? "--lock-command needs a command" : error;
         }
       }},
      {"lock-before-sleep", "", Scope::Idle,
       "with --idle: run the lock command before the system suspends or hibernates",
       [](Context& c) { c.state.options.lockBeforeSleep = true; }},
      {"beside-other-saver", "", Scope::Idle,
       "with --idle: run even where another screen saver serves the session (mate-screensaver, "
       "xfce4-screensaver, cinnamon-screensaver, XScreenSaver)",
       [](Context& c) { c.state.options.besideOtherSaver = true; }},
      // Generic options XScreenSaver passes to every display mode; they mean nothing here.
      {"install", "", Scope::Ignored, "", nullptr},
      {"noinstall", "", Scope::Ignored, "", nullptr},
      {"mono", "", Scope::Ignored, "", nullptr},
      {"visual", "V", Scope::Ignored, "", nullptr},
      {"delay", "N", Scope::Ignored, "", nullptr},
      {"foreground", "C", Scope::Ignored, "", nullptr},
      // The headless host.
      {"size", "WxH", Scope::Render, sizeHelp(),
       [](Context& c) {
         storeOrReject(c, parseSize(*c.value), &Options::size,
                       "a size WxH with sides from 1 to " + maxSide());
       }},
      {"frames", "N", Scope::Render, "number of frames to draw (default 300)",
       [](Context& c) {
         auto v = parseStrictInteger<std::int64_t>(*c.value);
         // Dropping the value sends a number that is too small down the same path as text that is
         // no number: for "--frames 0" the parse gives 0, the reset empties it, and storeOrReject
         // reports the expected count.
         if (v && *v < 1) v.reset();
         storeOrReject(c, v, &Options::frames, "a count of at least 1");
       }},
      {"output", "PATH", Scope::Render,
       "PATH.png: the last frame; a .png PATH with one %d (e.g. f%04d.png, %% for a percent "
       "sign beside it): one PNG per frame, numbered from 0; PATH.gif or PATH.webp: the "
       "animation at the view's frame rate (default quorvane.png)",
       [](Context& c) { c.state.options.output = std::string(*c.value); }},
      {"trace", "PATH", Scope::Render,
       "JSON Lines, one line per redraw with every fill it made (- for standard output)",
       [](Context& c) {
         // An empty name is refused here with a wording of its own, because "-" is the way to ask
         // for standard output.
         if (c.value->empty()) {
           c.reject("needs a file name (- for standard output)");
         } else {
           c.state.options.trace = std::string(*c.value);
         }
       }},
      {"jobs", "N", Scope::Render,
       "encode on at most N threads, at least 1 (default: the cores this process may use); "
       "the files are the same whatever N is",
       [](Context& c) {
         auto v = parseStrictInteger<int>(*c.value);
         if (v && *v < 1) v.reset();
         storeOrReject(c, v, &Options::jobs, "a count of at least 1");
       }},
      // Both modes.
      {"seed", "N", Scope::Both,
       "seed of the random numbers (0 to 4294967295), for a run that can be repeated; without "
       "it a new seed is drawn and logged as \"seed: N\"",
       [](Context& c) {
         // The range needs no test of its own: the 32-bit unsigned target type sets it, so
         // 4294967295 is the last number that fits.
         storeOrReject(c, parseStrictInteger<std::uint32_t>(*c.value), &Options::seed,
                       "a whole number from 0 to 4294967295");
       }},
      {"animation-type", "T", Scope::Both, animationHelp(),
       [](Context& c) {
         storeOrReject(c, parseAnimationType(*c.value), &Options::animationType,
                       animationNames() + " or a 64-bit integer");
       }},
      {"bar-count", "N", Scope::Both, "number of bars, at least 1 (for this run only)",
       [](Context& c) {
         // The settings sheet never stores a count below 1: 0 would draw only black.
         auto v = parseStrictInteger<std::int64_t>(*c.value);
         if (v && *v < 1) v.reset();
         storeOrReject(c, v, &Options::barCount, "a count of at least 1");
       }},
      {"color-scheme", "S", Scope::Both, colorSchemeHelp(),
       [](Context& c) {
         storeOrReject(c, parseColorScheme(*c.value), &Options::colorSchemeType,
                       schemeNames() + " or a 64-bit integer");
       }},
      {"scale", "S", Scope::Both,
       "device pixels per point (e.g. 2 on a HiDPI screen; else $QUORVANE_SCALE, $GDK_SCALE "
       "or the screen's); a render is the size times S in pixels",
       [](Context& c) {
         storeOrReject(c, parseUsableScale(*c.value), &Options::scale, usableScaleRange());
       }},
      {"quiet", "", Scope::Both,
       "keep warnings and diagnostic lines off standard error (syslog still gets them); "
       "a fault, the line that says why it stopped, is always printed",
       [](Context& c) { c.state.options.quiet = true; }},
      {"verbose", "", Scope::Both,
       "print the module's diagnostic lines on standard error too (else only syslog gets them)",
       [](Context& c) { c.state.options.verbose = true; }},
      {"help", "", Scope::Both, "show this text", [](Context& c) { c.stop = cli::Stop::Help; },
       Value::None, "h"},
      {"version", "", Scope::Both, "show the version",
       [](Context& c) { c.stop = cli::Stop::Version; }},
  };
  return table;
}

// Only the render mode has its own prefix; the other modes share the plain program name.
std::string modePrefix(Options::Mode mode) {
  return mode == Options::Mode::Render ? "quorvane render: " : "quorvane: ";
}

// Starts from a fresh result, so values the handlers stored before the error do not reach the
// caller; only the mode is carried over. Messages can quote the user's arguments, which is why
// control bytes are escaped before the text is handed out for display.
ParseResult failure(Options::Mode mode, std::string message) {
  ParseResult result;
  result.kind = ParseResult::Kind::Error;
  result.options.mode = mode;
  result.text = modePrefix(mode) + escapeControlBytes(message);
  return result;
}

// Compares two yes-or-no answers: a render row fits the render mode, and the remaining groups fit
// the modes that are not render. An Idle row in render mode gives false == true and is refused.
// Saver, Wayland, Idle and Ignored rows are not told apart here; checkIdle sorts out the idle ones
// later.
bool appliesTo(Scope scope, Options::Mode mode) {
  if (scope == Scope::Both) return true;
  return (scope == Scope::Render) == (mode == Options::Mode::Render);
}

// Without --wayland the X11 choice alone decides. With it, that choice is disregarded and the
// tests run in order of precedence: --wayland --window --background gives the window, and
// --wayland --root gives the Wayland saver.
Options::Role resolveRole(const SaverChoice& saver) {
  if (!saver.wayland) return saver.x11;
  if (saver.window) return Options::Role::WaylandWindow;
  if (saver.background) return Options::Role::WaylandWallpaper;
  return Options::Role::WaylandSaver;
}

// The idle mode's options together: the watcher chooses its surfaces by the session.
std::string checkIdle(const ParseState& state) {
  // Returns the message to show, or an empty string when the options agree. It needs the parse
  // state and not just Options, because whether --idle, --fade or --window was given is recorded
  // only there.
  const Options& options = state.options;
  if (!state.idle) {
    if (options.lockAfterSeconds) return "--lock-after needs --idle";
    if (options.lockCommand) return "--lock-command needs --idle";
    if (options.lockBeforeSleep) return "--lock-before-sleep needs --idle";
    if (options.besideOtherSaver) return "--beside-other-saver needs --idle";
    if (options.blankAfterSeconds) return "--blank-after needs --idle";
    if (state.fadeGiven) return "--fade needs --idle";
    if (options.notWhenAudio) return "--not-when-audio needs --idle";
    if (options.notWhenFullscreen) return "--not-when-fullscreen needs --idle";
    if (!options.corners.empty()) return "--corner needs --idle";
    return {};
  }
  const SaverChoice& saver = state.saver;
  // The role alone would miss an explicit --window, since it equals the default, so the flag is
  // tested as well.
  if (saver.wayland || saver.window || saver.background || saver.x11 != Options::Role::X11Window) {
    return "--idle covers every screen of the session by itself; it takes no --window, --root, "
           "--window-id, --wayland or --background";
  }
  return {};
}

// Checks that need every option: their order on the command line must not matter.
std::string checkTogether(const Options& options) {
  // The picture, or the X11 host's own window: the size is in points, the limit in pixels.
  const PixelSize* size = nullptr;
  // Only a render and the X11 host's own window have a size known from the command line. For the
  // other roles size stays null and nothing is checked. The role must already be resolved when
  // this runs.
  if (options.mode == Options::Mode::Render) {
    size = &options.size;
  } else if (options.role == Options::Role::X11Window) {
    size = &options.geometry;
  }
  // Without --scale there is no factor to check yet, as it is then found elsewhere. With it,
  // 1280x720 at 2 means 2560x1440 pixels, and it is that product which has to stay within the
  // limit.
  if (size != nullptr && options.scale &&
      !isUsableViewSize(NSSize{static_cast<double>(size->width), static_cast<double>(size->height)},
                        *options.scale)) {
    // Large enough for the longest values: three integers of up to 11 characters, a %g number of
    // up to 13 and the fixed words come to about 80 characters.
    char message[160];
    std::snprintf(message, sizeof message, "--scale: %dx%d at %g passes %d pixels a side",
                  size->width, size->height, *options.scale, kMaxSurfaceSide);
    return message;
  }
  return {};
}

// Walks the whole table and keeps one group, so an option added to the table shows up in its
// section without a change here.
void appendSection(std::string& out, std::string_view title, Scope scope) {
  out += std::string(title) + "\n";
  for (const OptionRow& row : optionTable()) {
    if (row.group == scope) cli::appendHelpRow(out, cli::label(row), row.help);
  }
}

}  // namespace

// Expects the arguments without the program name. Each early return below carries a complete
// result, and the order of the steps after reading matters, because later ones use what earlier
// ones have set.
ParseResult parseOptions(std::span<const std::string_view> args) {
  ParseResult result;
  Options& options = result.options;
  // The word counts only in first place, and it is cut off so that the reader sees nothing but
  // options. The mode has to be known before reading, since it decides which rows are refused.
  if (!args.empty() && args[0] == "render") {
    options.mode = Options::Mode::Render;
    args = args.subspan(1);
  }
  const bool render = options.mode == Options::Mode::Render;
  cli::Reading<ParseState> reading;
  // The help that lists this mode's options.
  reading.help = render ? "quorvane render --help" : "quorvane --help";
  // Returns an empty string to accept a row, else the message. At this point the mode tells only
  // render from the rest, as Idle is set after reading.
  reading.refuse = [&](const OptionRow& row) -> std::string {
    const auto scope = static_cast<Scope>(row.group);
    if (appliesTo(scope, options.mode)) return {};
    const std::string option = "--" + std::string(row.name);
    // A render row can get here only outside render mode, and other rows only inside it, so the
    // row's group alone picks the wording: --frames without 'render' gets this message, 'render
    // --root' the next one.
    if (scope == Scope::Render) return option + " is an option of 'quorvane render'";
    return option + " is an option of the screen-saver mode (quorvane " + option +
           ", without 'render')";
  };
  // Only a first stray word outside render is taken for a mistyped command and answered with the
  // list of commands. In the other cases the empty string means there is no special message.
  reading.positional = [&](std::string_view arg, std::size_t index) -> std::string {
    if (render || index != 0) return {};
    return "unknown command '" + std::string(arg) +
           "' (the commands are 'render', 'activate' and 'deactivate'; see quorvane --help)";
  };
  // Handled before the option reader, so these commands accept no options either: 'quorvane
  // activate --quiet' is an error that names --quiet.
  if (!render && !args.empty() && (args[0] == "activate" || args[0] == "deactivate")) {
    const std::string verb(args[0]);
    if (args.size() > 1) {
      return failure(options.mode, "'quorvane " + verb + "' takes no arguments, not '" +
                                       std::string(args[1]) + "'");
    }
    options.mode = Options::Mode::Control;
    options.controlVerb = verb;
    return result;
  }
  ParseState state{options, {}};
  const cli::Outcome outcome = cli::read(args, optionTable(), state, reading);
  // The error is looked at before the stop, so if reading reports both, the user sees the error
  // and not the help.
  if (!outcome.error.empty()) return failure(options.mode, outcome.error);
  // Help and version return ahead of the combination checks, so '--lock-after 5 --help' prints the
  // help instead of asking for --idle. The mode is not yet Idle here, which is fine for usageText,
  // as it only asks whether it is Render.
  if (outcome.stop != cli::Stop::None) {
    result.kind =
        outcome.stop == cli::Stop::Help ? ParseResult::Kind::Help : ParseResult::Kind::Version;
    result.text = outcome.stop == cli::Stop::Help ? usageText(options.mode) : versionText();
    return result;
  }
  if (std::string error = checkIdle(state); !error.empty()) return failure(options.mode, error);
  // Must come before the next line, which may change the mode so that this test fails, and before
  // checkTogether, which reads the role.
  if (options.mode == Options::Mode::Saver) options.role = resolveRole(state.saver);
  // Cannot overwrite Render: under 'render' the refuse callback has a message for --idle, as it
  // has for the other rows that are not for that mode.
  if (state.idle) options.mode = Options::Mode::Idle;
  if (std::string error = checkTogether(options); !error.empty()) {
    return failure(options.mode, error);
  }
  return result;
}

// Skips argv[0]. The views point into argv, while the handlers for the display, output and trace
// values copy them into strings.
ParseResult parseOptions(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
  return parseOptions(std::span<const std::string_view>(args));
}

// Has two texts, one for render and one shared by the other modes. Sections follow the table's
// groups, and the closing lines on exit status differ because a render uses no display.
std::string usageText(Options::Mode mode) {
  std::string out;
  if (mode == Options::Mode::Render) {
    out =
        "Usage: quorvane render [render options] [common options]\n"
        "\n"
        "Draws the bars without a display, as fast as possible, to image files and an optional\n"
        "trace. Every option may be written with one dash or two, and its value as --opt VALUE\n"
        "or --opt=VALUE.\n\n";
    appendSection(out, "Render options:", Scope::Render);
  } else {
    out =
        "Usage: quorvane [screen-saver options] [common options]\n"
        "       quorvane --idle [SECONDS] [idle options] [common options]\n"
        "       quorvane activate | deactivate\n"
        "       quorvane render [render options] [common options]\n"
        "\n"
        "Coloured bars that grow out of the edges of the screen or slide across it. Every option\n"
        "may be written with one dash or two, and its value as --opt VALUE or --opt=VALUE.\n\n";
    appendSection(out, "Screen-saver options (X11):", Scope::Saver);
    // The ignored rows have no help text of their own, so they are gathered into one entry that
    // begins "-install, -noinstall, -mono, -visual V".
    std::string ignored;
    for (const OptionRow& row : optionTable()) {
      if (row.group != Scope::Ignored) continue;
      if (!ignored.empty()) ignored += ", ";
      ignored += "-" + std::string(row.name);
      if (!row.valueName.empty()) ignored += " " + std::string(row.valueName);
    }
    cli::appendHelpRow(out, ignored, "passed by XScreenSaver to every display mode; ignored");
    out += "\n";
    appendSection(out, "Wayland:", Scope::Wayland);
    out += "\n";
    appendSection(out, "Idle mode (the saver on Wayland if $WAYLAND_DISPLAY is set, else on X11):",
                  Scope::Idle);
    cli::appendHelpRow(out, "quorvane activate",
                       "show the saver of the running quorvane --idle now (quorvane deactivate "
                       "takes it down)");
  }
  out += "\n";
  appendSection(out, "Common options:", Scope::Both);
  out += "\nWithout the three setting options the values saved by quorvane-settings apply.\n";
  if (mode == Options::Mode::Render) {
    out +=
        "Exit status: 0 on success, 1 when an output cannot be written, 2 for a bad command\n"
        "line.\n";
  } else {
    out +=
        "To draw to image files instead, see quorvane render --help.\n"
        "Exit status: 0 after a normal end, 1 when the display or compositor was lost while\n"
        "running, 2 for a bad command line, a display, window or compositor that cannot be used\n"
        "or lacks what the mode needs, or a view that cannot be made or follow a change.\n";
  }
  return out;
}

std::string versionText() {
  return std::string("quorvane ") + kQuorvaneVersion + "\n";
}

// Lists the long names in table order, each with a flag that is true for the ignored rows. The
// short form "h" is not included. Since the names come from the table the parser reads, the two
// cannot drift apart.
std::vector<OptionName> optionNames() {
  std::vector<OptionName> names;
  for (const OptionRow& row : optionTable()) {
    names.push_back({row.name, row.group == Scope::Ignored});
  }
  return names;
}

}  // namespace quorvane
