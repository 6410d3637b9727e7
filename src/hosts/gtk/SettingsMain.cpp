// quorvane-settings [--show-options] [--screenshot FILE [--frames N]] [GTK options]
#include <glib/gi18n.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/common/ApplyOptions.h"
#include "hosts/common/CommandLine.h"
#include "hosts/common/ExitStatus.h"
#include "hosts/common/Scale.h"
#include "hosts/gtk/SettingsApp.h"
#include "platform/Log.h"
#include "platform/StrictInteger.h"
#include "quorvane/Version.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
// __has_feature is Clang's test, so this is set only where the compiler offers it and
// AddressSanitizer is on; main uses it to guard the LeakSanitizer call.
#define QUORVANE_LSAN 1
#endif
#endif

namespace {

// The settings app's help is wrapped a little narrower than quorvane's.
constexpr std::size_t kHelpWidth = 90;

// What one reading of the command line yields. main looks at the error first, then at stop, and
// uses the options only when neither ends the program.
struct Parsed {
  quorvane::cli::Stop stop = quorvane::cli::Stop::None;
  quorvane::gtk::SettingsOptions options;
  std::string error;  // one line, without the program's name
};

using Row = quorvane::cli::Row<quorvane::gtk::SettingsOptions>;
using Call = quorvane::cli::Call<quorvane::gtk::SettingsOptions>;

const std::vector<Row>& optionTable() {
  static const std::vector<Row> table = {
      {"show-options", "", 0, N_("open the options sheet at start"),
       [](Call& c) { c.state.showOptions = true; }},
      {"screenshot", "FILE", 0,
       N_("save a PNG of the window (and of the sheet, if open) after a few preview frames, then "
          "quit"),
       [](Call& c) {
         if (c.value->empty()) {
           c.reject("the file name is empty");
         } else {
           c.state.screenshotPath = std::string(*c.value);
         }
       }},
      {"frames", "N", 0, N_("preview frames before the screenshot (at least 1, default 20)"),
       [](Call& c) {
         const auto frames = quorvane::parseStrictInteger<int>(*c.value);
         if (!frames || *frames < 1) {
           c.badValue("a count of at least 1");
         } else {
           c.state.frames = *frames;
         }
       }},
      {"scale", "S", 0,
       N_("device pixels per point of the preview (e.g. 2 on a HiDPI screen; else $QUORVANE_SCALE, "
          "$GDK_SCALE, then GTK's scale factor)"),
       [](Call& c) {
         if (const auto scale = quorvane::parseUsableScale(*c.value)) {
           c.state.scale = *scale;
         } else {
           c.badValue(quorvane::usableScaleRange());
         }
       }},
      {"help", "", 0, N_("show this text"), [](Call& c) { c.stop = quorvane::cli::Stop::Help; },
       quorvane::cli::Value::None, "h"},
      {"version", "", 0, N_("show the version"),
       [](Call& c) { c.stop = quorvane::cli::Stop::Version; }},
  };
  return table;
}

// In the user's language; the synopsis lines keep the options as they are typed.
std::string usageText() {
  const std::string usage = _("Usage:");
  const std::string indent(static_cast<std::size_t>(g_utf8_strlen(usage.c_str(), -1)) + 1, ' ');
  std::string out = usage +
                    " quorvane-settings [--show-options] [--screenshot FILE [--frames N]] "
                    "[--scale S]\n" +
                    indent + "                  [" + _("GTK options") + "]\n" + indent +
                    "quorvane-settings --help | --version\n\n";
  out +=
      _("A live preview of the Quorvane screen saver, and its options sheet. Every option may be\n"
        "written with one dash or two, and its value as --opt VALUE or --opt=VALUE.\n");
  out += "\n";
  for (const Row& row : optionTable()) {
    quorvane::cli::appendHelpRow(out, quorvane::cli::label(row),
                                 gettext(std::string(row.help).c_str()), kHelpWidth);
  }
  out += "\n";
  out += _(
      "GTK's own options, such as --display DISPLAY, are accepted too.\n"
      "Exit status: 0 on success, 1 when the screenshot cannot be saved, 2 for a bad command line\n"
      "or a display that cannot be opened.\n");
  return out;
}

// What GTK left of the command line after taking its own options.
Parsed parse(const std::vector<std::string_view>& args) {
  Parsed parsed;
  quorvane::cli::Reading<quorvane::gtk::SettingsOptions> reading;
  reading.help = "quorvane-settings --help";
  // The rows' handlers write straight into parsed.options, which may be partly filled when an
  // error comes back.
  const quorvane::cli::Outcome outcome = quorvane::cli::read(
      std::span<const std::string_view>(args), optionTable(), parsed.options, reading);
  parsed.stop = outcome.stop;
  parsed.error = outcome.error;
  return parsed;
}

}  // namespace

int main(int argc, char** argv) {
  quorvane::gtk::useTranslations();
  // GTK takes its own options (--display, ...) out of argv without opening the display yet.
  gtk_parse_args(&argc, &argv);
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Parsed parsed = parse(args);
  quorvane::log::setProgramName("quorvane-settings");
  if (!parsed.error.empty()) {
    quorvane::log::fault("%s", parsed.error.c_str());
    return quorvane::kExitUsage;
  }
  switch (parsed.stop) {
    case quorvane::cli::Stop::Help:
      std::fputs(usageText().c_str(), stdout);
      return std::fflush(stdout) == 0 ? quorvane::kExitSuccess : quorvane::kExitFailure;
    case quorvane::cli::Stop::Version:
      std::printf("quorvane-settings %s\n", quorvane::kQuorvaneVersion);
      return std::fflush(stdout) == 0 ? quorvane::kExitSuccess : quorvane::kExitFailure;
    case quorvane::cli::Stop::None:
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
    // The display GTK tried: --display's, else $DISPLAY.
    const char* display = gdk_get_display_arg_name();
    if (display == nullptr) display = g_getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
      quorvane::log::fault("cannot open the display '%s'", display);
    } else {
      quorvane::log::fault("no display (DISPLAY is not set)");
    }
    return quorvane::kExitUsage;
  }
  // The preview's colours come from random(): a fresh seed at every launch, logged.
  quorvane::applyOptions(quorvane::Options{});
  quorvane::gtk::SettingsApp app(std::move(parsed.options));
  return app.run();
}
