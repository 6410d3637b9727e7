// quorvane-settings [--show-options] [--screenshot FILE [--frames N]] [GTK options]
#include <gtk/gtk.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/common/ApplyOptions.h"
#include "hosts/common/Scale.h"
#include "hosts/gtk/SettingsApp.h"
#include "platform/StrictInteger.h"
#include "platform/Text.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define QUORVANE_LSAN 1
#endif
#endif

#ifndef QUORVANE_VERSION
#define QUORVANE_VERSION "0.0.0"
#endif

namespace {

constexpr const char* kUsage =
    R"(Usage: quorvane-settings [--show-options] [--screenshot FILE [--frames N]] [--scale S]
                         [GTK options]
       quorvane-settings --help | --version

A live preview of the Quorvane screen saver, and its options sheet. Every option may be
written with one dash or two, and its value as --opt VALUE or --opt=VALUE.

  --show-options      open the options sheet at start
  --screenshot FILE   save a PNG of the window (and of the sheet, if open) after a few
                      preview frames, then quit
  --frames N          preview frames before the screenshot (at least 1, default 20)
  --scale S           device pixels per point of the preview (e.g. 2 on a HiDPI screen;
                      else $QUORVANE_SCALE, $GDK_SCALE, then GTK's scale factor)
  --help, -h          show this text
  --version           show the version

GTK's own options, such as --display DISPLAY, are accepted too.
Exit status: 0 on success, 1 when the screenshot cannot be saved, 2 for a bad command line
or a display that cannot be opened.
)";

struct Parsed {
  enum class Kind { Run, Help, Version, Error } kind = Kind::Run;
  quorvane::gtk::SettingsOptions options;
  std::string error;  // one line, without the program's name
};

// What GTK left of the command line after taking its own options.
Parsed parse(const std::vector<std::string_view>& args) {
  Parsed parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') {
      parsed.kind = Parsed::Kind::Error;
      parsed.error = "unexpected argument '" + quorvane::escapeControlBytes(arg) +
                     "' (see quorvane-settings --help)";
      return parsed;
    }
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    std::optional<std::string_view> inlineValue;
    if (const auto equals = arg.find('='); equals != std::string_view::npos) {
      inlineValue = arg.substr(equals + 1);
      arg = arg.substr(0, equals);
    }
    const auto value = [&]() -> std::optional<std::string_view> {
      if (inlineValue) return inlineValue;
      if (i + 1 < args.size()) return args[++i];
      parsed.kind = Parsed::Kind::Error;
      parsed.error = "--" + quorvane::escapeControlBytes(arg) + " needs a value";
      return std::nullopt;
    };
    const auto flagOnly = [&] {
      if (!inlineValue) return true;
      parsed.kind = Parsed::Kind::Error;
      parsed.error = "--" + std::string(arg) + " takes no value";
      return false;
    };
    if (arg == "help" || arg == "h") {
      if (!flagOnly()) return parsed;
      parsed.kind = Parsed::Kind::Help;
      return parsed;
    } else if (arg == "version") {
      if (!flagOnly()) return parsed;
      parsed.kind = Parsed::Kind::Version;
      return parsed;
    } else if (arg == "show-options") {
      if (!flagOnly()) return parsed;
      parsed.options.showOptions = true;
    } else if (arg == "screenshot") {
      const auto path = value();
      if (!path) return parsed;
      if (path->empty()) {
        parsed.kind = Parsed::Kind::Error;
        parsed.error = "--screenshot: the file name is empty";
        return parsed;
      }
      parsed.options.screenshotPath = std::string(*path);
    } else if (arg == "frames") {
      const auto text = value();
      if (!text) return parsed;
      const auto frames = quorvane::parseStrictInteger<int>(*text);
      if (!frames || *frames < 1) {
        parsed.kind = Parsed::Kind::Error;
        parsed.error =
            "--frames: '" + quorvane::escapeControlBytes(*text) + "' is not a count of at least 1";
        return parsed;
      }
      parsed.options.frames = *frames;
    } else if (arg == "scale") {
      const auto text = value();
      if (!text) return parsed;
      const auto scale = quorvane::parseUsableScale(*text);
      if (!scale) {
        parsed.kind = Parsed::Kind::Error;
        parsed.error = "--scale: '" + quorvane::escapeControlBytes(*text) + "' is not " +
                       quorvane::usableScaleRange();
        return parsed;
      }
      parsed.options.scale = *scale;
    } else {
      parsed.kind = Parsed::Kind::Error;
      parsed.error = "unknown option '" + quorvane::escapeControlBytes(args[i]) +
                     "' (see quorvane-settings --help)";
      return parsed;
    }
  }
  return parsed;
}

}  // namespace

int main(int argc, char** argv) {
  // GTK takes its own options (--display, ...) out of argv without opening the display yet.
  gtk_parse_args(&argc, &argv);
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Parsed parsed = parse(args);
  switch (parsed.kind) {
    case Parsed::Kind::Help:
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case Parsed::Kind::Version:
      std::fputs("quorvane-settings " QUORVANE_VERSION "\n", stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case Parsed::Kind::Error:
      std::fprintf(stderr, "quorvane-settings: %s\n", parsed.error.c_str());
      return 2;
    case Parsed::Kind::Run:
      break;
  }
  bool opened = false;
  {
#ifdef QUORVANE_LSAN
    // What GTK, the accessibility bridge and D-Bus allocate while starting up they keep for
    // the life of the process; none of it is Quorvane's, so LeakSanitizer leaves it out.
    __lsan::ScopedDisabler libraryStartUp;
#endif
    opened = gtk_init_check(nullptr, nullptr) != FALSE;
  }
  if (!opened) {
    const char* display = g_getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
      std::fprintf(stderr, "quorvane-settings: cannot open the display '%s'\n",
                   quorvane::escapeControlBytes(display).c_str());
    } else {
      std::fprintf(stderr, "quorvane-settings: no display (DISPLAY is not set)\n");
    }
    return 2;
  }
  // The preview's colours come from random(): a fresh seed at every launch, logged.
  quorvane::applyOptions(quorvane::Options{});
  quorvane::gtk::SettingsApp app(std::move(parsed.options));
  return app.run();
}
