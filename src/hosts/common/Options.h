// The command line of the `quorvane` executable, shared by its hosts.
//
//   quorvane [screen-saver options] [common options] the screen saver on X11 (a window, the
//                                                    root window, or a window XScreenSaver
//                                                    hands over), or with --wayland on Wayland
//   quorvane render [render options] [common options] the headless host (image files)
//
// Every option is accepted with one dash or two, and its value as `--opt value` or
// `--opt=value`, as XScreenSaver display modes do. The generic options XScreenSaver passes to
// every display mode (-install, -visual V, -delay N, ...) are accepted and ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/common/ExitStatus.h"
#include "hosts/common/IdleValues.h"
#include "platform/PixelRect.h"

namespace quorvane {

// The offsets of X's geometry form WxH+X+Y: a negative offset measures from the right or bottom
// edge of the screen to the window's (so WxH-0-0 sits in the bottom-right corner).
struct WindowPosition {
  int x = 0;  // at least 0; from the left edge, or from the right one when fromRight
  int y = 0;  // at least 0; from the top edge, or from the bottom one when fromBottom
  bool fromRight = false;
  bool fromBottom = false;
  bool operator==(const WindowPosition&) const = default;
};

struct Options {
  // The screen saver on a display, `quorvane render` drawing to files, the resident idle
  // watcher (`--idle`), or `quorvane activate`/`deactivate` talking to it.
  enum class Mode { Saver, Render, Idle, Control };
  // Where and on what the screen saver draws: each role is one backend's.
  enum class Role {
    X11Window,         // a window of its own on X (the default)
    X11Root,           // the window in $XSCREENSAVER_WINDOW, else the root window
    X11WindowId,       // an existing X window (windowId)
    WaylandSaver,      // over every Wayland output, ending on input unless noInputExit
    WaylandWallpaper,  // the background layer of every Wayland output
    WaylandWindow,     // a window of its own on Wayland
    X11Overlay,        // the idle mode's override-redirect window over the whole screen
  };

  Mode mode = Mode::Saver;

  // Both modes. Unset settings leave the settings store to decide.
  std::optional<std::uint32_t> seed;
  std::optional<std::int64_t> animationType;
  std::optional<std::int64_t> barCount;
  std::optional<std::int64_t> colorSchemeType;
  bool quiet = false;    // keeps the view's log lines off standard error (syslog still has them)
  bool verbose = false;  // the module's diagnostic lines go to standard error too
  std::optional<double> scale;  // device pixels per point, in the usable range (Scale.h)

  // Screen-saver mode.
  Role role = Role::X11Window;
  unsigned long windowId = 0;  // non-zero, at most 32 bits; set when role is X11WindowId
  PixelSize geometry{1280, 720};
  std::optional<WindowPosition> position;  // from --geometry WxH+X+Y
  bool fullscreen = false;
  bool fps = false;
  bool fullRepaint = false;
  std::optional<std::string> display;  // -display host:n.screen, else $DISPLAY
  bool noInputExit = false;            // the Wayland saver: input does not end it

  // Idle mode (--idle): the saver's surfaces follow the session (Wayland, else X11).
  std::optional<std::uint32_t> idleSeconds;             // none: the saved value (--idle alone)
  std::optional<std::uint32_t> lockAfterSeconds;        // none: the saved value, else no locking
  std::optional<std::vector<std::string>> lockCommand;  // split into words; none: the default
  bool lockBeforeSleep = false;
  // Run even where another screen saver serves the session.
  bool besideOtherSaver = false;
  std::optional<std::uint32_t> blankAfterSeconds;  // none: the saved value, else kept on
  bool notWhenAudio = false;                       // or saved
  bool notWhenFullscreen = false;                  // or saved
  std::vector<idle::HotCorner> corners;            // --corner, each given
  std::uint32_t fadeMilliseconds = idle::kDefaultFadeMilliseconds;
  // Control mode: "activate" or "deactivate".
  std::string controlVerb;

  // Render mode.
  PixelSize size{1280, 720};
  std::int64_t frames = 300;  // at least 1
  // As given: the headless host reads the format and any %d pattern from it.
  std::optional<std::string> output;
  std::optional<std::string> trace;
  std::optional<int> jobs;  // at least 1; unset: the cores the process may use
};

struct ParseResult {
  enum class Kind { Run, Help, Version, Error };
  Kind kind = Kind::Run;
  Options options;
  // Help or version text (ends in a newline), or the one-line error (no newline).
  std::string text;

  // What the program exits with when it does not run: 0 for help and version, 2 for errors.
  int exitStatus() const { return kind == Kind::Error ? kExitUsage : kExitSuccess; }
};

// args excludes the program name.
ParseResult parseOptions(std::span<const std::string_view> args);
ParseResult parseOptions(int argc, const char* const* argv);

// The help of `quorvane` (the screen saver) or of `quorvane render`.
std::string usageText(Options::Mode mode = Options::Mode::Saver);
std::string versionText();

// Every option both modes accept, for checks that the documentation names them all.
struct OptionName {
  std::string_view name;  // without dashes
  bool ignored;           // one of XScreenSaver's generic options, accepted and ignored
};
std::vector<OptionName> optionNames();

// A window id as XScreenSaver (hex, 0x...) or xsecurelock (decimal) writes it: no sign, no
// junk, non-zero, at most 32 bits (X ids are 32-bit). None when the text is not one.
std::optional<unsigned long> parseWindowId(std::string_view text);

// Names (any case) or any signed 64-bit integer. None when the text is neither.
std::optional<std::int64_t> parseAnimationType(std::string_view text);
std::optional<std::int64_t> parseColorScheme(std::string_view text);

}  // namespace quorvane
