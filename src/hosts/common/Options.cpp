#include "hosts/common/Options.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "platform/Foundation.h"
#include "platform/Log.h"
#include "platform/ScreenSaverDefaults.h"
#include "platform/StrictInteger.h"
#include "platform/Text.h"
#include "saver/Constants.h"
#include "saver/Settings.h"

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "0.0.0"
#endif

namespace quorvane {
namespace {

constexpr int kMaxSide = 32767;  // cairo's image surfaces stop there, and so do X windows

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

template <class Int>
std::optional<Int> parseInteger(std::string_view text, int base = 10) {
  return parseStrictInteger<Int>(text, base);
}

std::optional<PixelSize> parseSize(std::string_view text) {
  const auto x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = parseInteger<int>(text.substr(0, x));
  const auto h = parseInteger<int>(text.substr(x + 1));
  if (!w || !h || *w < 1 || *h < 1 || *w > kMaxSide || *h > kMaxSide) return std::nullopt;
  return PixelSize{*w, *h};
}

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && lower(text.substr(text.size() - suffix.size())) == suffix;
}

enum class Scope { Both, X11, Render, Ignored };

struct Context {
  Options& options;
  std::string_view value;
  std::string error;  // set by a handler that rejects its value
};

struct OptionSpec {
  std::string_view name;
  Scope scope;
  bool takesValue;
  std::function<void(Context&)> apply;
};

void badValue(Context& c, std::string_view option, std::string_view expected) {
  c.error = "--" + std::string(option) + ": '" + std::string(c.value) + "' is not " +
            std::string(expected);
}

const std::vector<OptionSpec>& optionTable() {
  static const std::vector<OptionSpec> table = {
      // Both modes.
      {"seed", Scope::Both, true,
       [](Context& c) {
         if (auto v = parseInteger<std::uint32_t>(c.value)) {
           c.options.seed = *v;
         } else {
           badValue(c, "seed", "a whole number from 0 to 4294967295");
         }
       }},
      {"animation-type", Scope::Both, true,
       [](Context& c) {
         if (auto v = parseAnimationType(c.value)) {
           c.options.animationType = *v;
         } else {
           badValue(c, "animation-type", "grow, slide-right, slide-up or a 64-bit integer");
         }
       }},
      {"bar-count", Scope::Both, true,
       [](Context& c) {
         if (auto v = parseInteger<std::int64_t>(c.value)) {
           c.options.barCount = *v;
         } else {
           badValue(c, "bar-count", "a 64-bit integer");
         }
       }},
      {"color-scheme", Scope::Both, true,
       [](Context& c) {
         if (auto v = parseColorScheme(c.value)) {
           c.options.colorSchemeType = *v;
         } else {
           badValue(c, "color-scheme",
                    "analogous, complementary, gradient, rainbow, random, "
                    "split-complementary, triadic, tetradic or a 64-bit integer");
         }
       }},
      {"quiet", Scope::Both, false, [](Context& c) { c.options.quiet = true; }},
      // The X11 host.
      {"window", Scope::X11, false, [](Context& c) { c.options.target = Options::Target::Window; }},
      {"root", Scope::X11, false, [](Context& c) { c.options.target = Options::Target::Root; }},
      {"window-id", Scope::X11, true,
       [](Context& c) {
         if (auto v = parseWindowId(c.value)) {
           c.options.target = Options::Target::WindowId;
           c.options.windowId = *v;
         } else {
           badValue(c, "window-id", "a window id (hex 0x... or decimal, non-zero, 32 bits)");
         }
       }},
      {"geometry", Scope::X11, true,
       [](Context& c) {
         if (auto v = parseSize(c.value)) {
           c.options.geometry = *v;
         } else {
           badValue(c, "geometry", "a size WxH with sides from 1 to 32767");
         }
       }},
      {"fullscreen", Scope::X11, false, [](Context& c) { c.options.fullscreen = true; }},
      {"fps", Scope::X11, false, [](Context& c) { c.options.fps = true; }},
      {"full-repaint", Scope::X11, false, [](Context& c) { c.options.fullRepaint = true; }},
      {"display", Scope::X11, true, [](Context& c) { c.options.display = std::string(c.value); }},
      // Generic options XScreenSaver passes to every display mode; they mean nothing here.
      {"install", Scope::Ignored, false, nullptr},
      {"noinstall", Scope::Ignored, false, nullptr},
      {"mono", Scope::Ignored, false, nullptr},
      {"visual", Scope::Ignored, true, nullptr},
      {"delay", Scope::Ignored, true, nullptr},
      {"foreground", Scope::Ignored, true, nullptr},
      {"background", Scope::Ignored, true, nullptr},
      // The headless host.
      {"size", Scope::Render, true,
       [](Context& c) {
         if (auto v = parseSize(c.value)) {
           c.options.size = *v;
         } else {
           badValue(c, "size", "a size WxH with sides from 1 to 32767");
         }
       }},
      {"frames", Scope::Render, true,
       [](Context& c) {
         auto v = parseInteger<std::int64_t>(c.value);
         if (v && *v >= 1) {
           c.options.frames = *v;
         } else {
           badValue(c, "frames", "a count of at least 1");
         }
       }},
      {"output", Scope::Render, true,
       [](Context& c) {
         const std::string_view path = c.value;
         if (path.empty() || path.back() == '/') {
           c.error = "--output: '" + std::string(path) + "' is not a file name";
           return;
         }
         const bool png = endsWithIgnoringCase(path, ".png");
         if (!png && !endsWithIgnoringCase(path, ".gif") && !endsWithIgnoringCase(path, ".webp")) {
           c.error = "--output: '" + std::string(path) + "' must end in .png, .gif or .webp";
           return;
         }
         std::string error;
         const auto pattern = FramePattern::parse(path, &error);
         if (!error.empty()) {
           c.error = "--output: " + error;
           return;
         }
         if (pattern && !png) {
           c.error = "--output: a %d pattern writes one PNG per frame, so it must end in .png";
           return;
         }
         c.options.output = std::string(path);
       }},
      {"trace", Scope::Render, true,
       [](Context& c) {
         if (c.value.empty()) {
           c.error = "--trace: needs a file name (- for standard output)";
         } else {
           c.options.trace = std::string(c.value);
         }
       }},
  };
  return table;
}

std::string modePrefix(Options::Mode mode) {
  return mode == Options::Mode::Render ? "quorvane render: " : "quorvane: ";
}

ParseResult failure(Options::Mode mode, std::string message) {
  ParseResult result;
  result.kind = ParseResult::Kind::Error;
  result.options.mode = mode;
  result.text = modePrefix(mode) + escapeControlBytes(message);
  return result;
}

std::uint32_t entropySeed() {
  std::uint32_t seed = 0;
  if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t got = read(fd, &seed, sizeof seed);
    close(fd);
    if (got == static_cast<ssize_t>(sizeof seed)) return seed;
  }
  // No entropy source at all: still a different seed each run.
  return static_cast<std::uint32_t>(std::time(nullptr)) ^
         (static_cast<std::uint32_t>(getpid()) << 16);
}

}  // namespace

std::optional<unsigned long> parseWindowId(std::string_view text) {
  std::optional<unsigned long> id;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    id = parseInteger<unsigned long>(text.substr(2), 16);
  } else {
    id = parseInteger<unsigned long>(text, 10);
  }
  if (!id || *id == 0 || *id > 0xFFFFFFFFul) return std::nullopt;
  return id;
}

std::optional<std::int64_t> parseAnimationType(std::string_view text) {
  const std::string name = lower(text);
  if (name == "grow") return AnimationTypeGrow;
  if (name == "slide-right") return AnimationTypeSlideRight;
  if (name == "slide-up") return AnimationTypeSlideUp;
  return parseInteger<std::int64_t>(text);
}

std::optional<std::int64_t> parseColorScheme(std::string_view text) {
  static constexpr std::pair<std::string_view, std::int64_t> kNames[] = {
      {"analogous", ColorSchemeAnalogous}, {"complementary", ColorSchemeComplementary},
      {"gradient", ColorSchemeGradient},   {"rainbow", ColorSchemeRainbow},
      {"random", ColorSchemeRandom},       {"split-complementary", ColorSchemeSplitComplementary},
      {"triadic", ColorSchemeTriadic},     {"tetradic", ColorSchemeTetradic},
  };
  const std::string name = lower(text);
  for (const auto& [n, value] : kNames) {
    if (name == n) return value;
  }
  return parseInteger<std::int64_t>(text);
}

std::optional<FramePattern> FramePattern::parse(std::string_view text, std::string* error) {
  if (text.find('%') == std::string_view::npos) return std::nullopt;
  static constexpr const char* kRule =
      "a frame pattern holds exactly one %d (flags and a width allowed, as in %04d); "
      "write %% for a percent sign";
  FramePattern pattern;
  int conversions = 0;
  for (std::size_t i = 0; i < text.size(); i++) {
    std::string& literal = conversions == 0 ? pattern.prefix_ : pattern.suffix_;
    if (text[i] != '%') {
      literal += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      literal += '%';
      i++;
      continue;
    }
    std::size_t j = i + 1;
    std::string flags;
    while (j < text.size() && std::string_view("-+ 0").find(text[j]) != std::string_view::npos) {
      if (flags.find(text[j]) == std::string::npos) flags += text[j];
      j++;
    }
    std::string width;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) width += text[j++];
    if (j >= text.size() || text[j] != 'd' || width.size() > 2 || ++conversions > 1) {
      if (error) *error = "'" + std::string(text) + "': " + kRule;
      return std::nullopt;
    }
    pattern.conversion_ = "%" + flags + width + "lld";
    i = j;
  }
  if (conversions != 1) {
    if (error) *error = "'" + std::string(text) + "': " + kRule;
    return std::nullopt;
  }
  return pattern;
}

std::string FramePattern::format(std::int64_t frame) const {
  char number[128];
  // conversion_ is made only of the flags, width and length parse() accepted.
  std::snprintf(number, sizeof number, conversion_.c_str(), static_cast<long long>(frame));
  return prefix_ + number + suffix_;
}

ParseResult parseOptions(std::span<const std::string_view> args) {
  ParseResult result;
  Options& options = result.options;
  std::size_t i = 0;
  if (!args.empty() && args[0] == "render") {
    options.mode = Options::Mode::Render;
    i = 1;
  }
  for (; i < args.size(); i++) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-' || arg == "--") {
      if (i == 0) {
        return failure(options.mode, "unknown command '" + std::string(arg) +
                                         "' (the only command is 'render'; see quorvane --help)");
      }
      return failure(options.mode,
                     "unexpected argument '" + std::string(arg) + "' (see quorvane --help)");
    }
    std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
    std::optional<std::string_view> inlineValue;
    if (const auto eq = name.find('='); eq != std::string_view::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "help" || name == "h") {
      result.kind = ParseResult::Kind::Help;
      result.text = usageText();
      return result;
    }
    if (name == "version") {
      result.kind = ParseResult::Kind::Version;
      result.text = versionText();
      return result;
    }
    const auto& table = optionTable();
    const auto spec = std::find_if(table.begin(), table.end(),
                                   [&](const OptionSpec& s) { return s.name == name; });
    if (spec == table.end()) {
      return failure(options.mode,
                     "unknown option '" + std::string(arg) + "' (see quorvane --help)");
    }
    const std::string dashed = "--" + std::string(name);
    if (spec->scope == Scope::Render && options.mode != Options::Mode::Render) {
      return failure(options.mode, dashed + " is an option of 'quorvane render'");
    }
    if ((spec->scope == Scope::X11 || spec->scope == Scope::Ignored) &&
        options.mode != Options::Mode::X11) {
      return failure(options.mode, dashed + " is an option of the window mode (quorvane " + dashed +
                                       ", without 'render')");
    }
    Context context{options, {}, {}};
    if (spec->takesValue) {
      if (inlineValue) {
        context.value = *inlineValue;
      } else if (i + 1 < args.size()) {
        context.value = args[++i];
      } else {
        return failure(options.mode, dashed + " needs a value");
      }
    } else if (inlineValue) {
      return failure(options.mode, dashed + " takes no value");
    }
    if (spec->apply) spec->apply(context);
    if (!context.error.empty()) return failure(options.mode, context.error);
  }
  return result;
}

ParseResult parseOptions(int argc, const char* const* argv) {
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; i++) args.emplace_back(argv[i]);
  return parseOptions(std::span<const std::string_view>(args));
}

std::string usageText() {
  return R"(Usage: quorvane [--window | --root | --window-id ID] [--geometry WxH] [--fullscreen]
                [--fps] [--full-repaint] [--display DISPLAY] [common options]
       quorvane render [--size WxH] [--frames N] [--output PATH] [--trace PATH]
                [common options]
       quorvane --help | --version
Common options:
                [--seed N] [--animation-type grow|slide-right|slide-up|N] [--bar-count N]
                [--color-scheme analogous|complementary|gradient|rainbow|random|
                                split-complementary|triadic|tetradic|N] [--quiet]

Coloured bars that grow out of the edges of the screen or slide across it. Every option may be
written with one dash or two, and its value as --opt VALUE or --opt=VALUE.

Window mode (no command):
  --window            draw in a window of its own (the default)
  --root              draw on the window in $XSCREENSAVER_WINDOW, else on the root window
  --window-id ID      draw on an existing window (hex 0x... or decimal)
  --geometry WxH      size of the window (default 1280x720)
  --fullscreen        ask the window manager for full screen
  --fps               show the frame rate and load
  --full-repaint      present the whole picture every frame, not only what changed
  --display DISPLAY   the X display to use (default $DISPLAY)
  -install, -noinstall, -mono, -visual V, -delay N, -foreground C, -background C
                      passed by XScreenSaver to every display mode; ignored

quorvane render: draw without a display, as fast as possible, to files
  --size WxH          size of the picture (default 1280x720, sides up to 32767)
  --frames N          number of frames to draw (default 300)
  --output PATH       PATH.png: the last frame; a .png PATH with %d (e.g. f%04d.png): one
                      PNG per frame, numbered from 0; PATH.gif or PATH.webp: the animation
                      at 30 frames a second (default quorvane.png)
  --trace PATH        JSON Lines, one line per redraw with every fill it made (- for stdout)

Common options:
  --seed N            seed of the random numbers (0 to 4294967295), for a run that can be
                      repeated; without it a new seed is drawn and logged as "seed: N"
  --animation-type T  grow, slide-right, slide-up, or a number (for this run only)
  --bar-count N       number of bars (for this run only)
  --color-scheme S    analogous, complementary, gradient, rainbow, random,
                      split-complementary, triadic, tetradic, or a number (this run only)
  --quiet             keep the log lines off standard error (they still go to syslog)
  --help              show this text
  --version           show the version

Without the three setting options the values saved by quorvane-settings apply.
Exit status: 0 on success, 1 when an output cannot be written, 2 for a bad command line
or a display that cannot be used.
)";
}

std::string versionText() {
  return std::string("quorvane ") + QUORVANE_VERSION + "\n";
}

std::uint32_t applyOptions(const Options& options) {
  if (options.animationType) {
    ScreenSaverDefaults::setOverride(MyModuleName, kAnimationTypeKey,
                                     NSNumber::numberWithLong(*options.animationType));
  }
  if (options.barCount) {
    ScreenSaverDefaults::setOverride(MyModuleName, kBarCountKey,
                                     NSNumber::numberWithLong(*options.barCount));
  }
  if (options.colorSchemeType) {
    ScreenSaverDefaults::setOverride(MyModuleName, kColorSchemeTypeKey,
                                     NSNumber::numberWithLong(*options.colorSchemeType));
  }
  if (options.quiet) log::setStderrEnabled(false);
  const std::uint32_t seed = options.seed ? *options.seed : entropySeed();
  srandom(seed);
  NSLog("seed: %u", seed);
  return seed;
}

}  // namespace quorvane
