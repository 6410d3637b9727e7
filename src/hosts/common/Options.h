// The command line of the `quorvane` executable, shared by its hosts.
//
//   quorvane [X11 options] [common options]          the X11 host (a window, the root window,
//                                                    or a window XScreenSaver hands over)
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

namespace quorvane {

struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};

struct Options {
  enum class Mode { X11, Render };
  // Where the X11 host draws.
  enum class Target { Window, Root, WindowId };

  Mode mode = Mode::X11;

  // Both modes. Unset settings leave the settings store to decide.
  std::optional<std::uint32_t> seed;
  std::optional<std::int64_t> animationType;
  std::optional<std::int64_t> barCount;
  std::optional<std::int64_t> colorSchemeType;
  bool quiet = false;  // keeps the view's log lines off standard error (syslog still has them)

  // X11 mode.
  Target target = Target::Window;
  unsigned long windowId = 0;  // non-zero, at most 32 bits; set when target is WindowId
  PixelSize geometry{1280, 720};
  bool fullscreen = false;
  bool fps = false;
  bool fullRepaint = false;
  std::optional<std::string> display;  // -display host:n.screen, else $DISPLAY

  // Render mode.
  PixelSize size{1280, 720};
  std::int64_t frames = 300;  // at least 1
  // Ends in .png, .gif or .webp (any case); a .png path may hold one %d (see FramePattern).
  std::optional<std::string> output;
  std::optional<std::string> trace;
};

struct ParseResult {
  enum class Kind { Run, Help, Version, Error };
  Kind kind = Kind::Run;
  Options options;
  // Help or version text (ends in a newline), or the one-line error (no newline).
  std::string text;

  // What the program exits with when it does not run: 0 for help and version, 2 for errors.
  int exitStatus() const { return kind == Kind::Error ? 2 : 0; }
};

// args excludes the program name.
ParseResult parseOptions(std::span<const std::string_view> args);
ParseResult parseOptions(int argc, const char* const* argv);

std::string usageText();
std::string versionText();

// A window id as XScreenSaver (hex, 0x...) or xsecurelock (decimal) writes it: no sign, no
// junk, non-zero, at most 32 bits (X ids are 32-bit). None when the text is not one.
std::optional<unsigned long> parseWindowId(std::string_view text);

// Names (any case) or any signed 64-bit integer. None when the text is neither.
std::optional<std::int64_t> parseAnimationType(std::string_view text);
std::optional<std::int64_t> parseColorScheme(std::string_view text);

// An output path of one PNG per frame: literal text around exactly one %d conversion, which may
// carry the flags 0, -, + or space and a width up to 99; "%%" stands for a percent sign. The
// user's text is never handed to printf: format() builds the name itself.
class FramePattern {
 public:
  // None when the text holds no '%' at all; an error message in `error` when it is malformed.
  static std::optional<FramePattern> parse(std::string_view text, std::string* error);
  std::string format(std::int64_t frame) const;

 private:
  std::string prefix_, suffix_;  // with "%%" already turned into '%'
  std::string conversion_;       // e.g. "%04lld", built from the parsed flags and width
};

// Each host's entry point calls this once, before it makes a view (main does not).
// Puts the one-run settings into the store's overlay, turns the stderr copy of the log off for
// --quiet, and seeds random(): with --seed when given, else from the system's entropy. Logs
// "seed: N" and returns the seed used.
std::uint32_t applyOptions(const Options& options);

}  // namespace quorvane
