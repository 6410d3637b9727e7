/*
 * Turns the idle watcher's settings, typed as option text or saved in the settings store, into
 * values checked against their ranges. The parse functions return nothing for text they refuse and
 * write the reason through error, which must therefore point to a string. The saved ones go
 * through savedInteger and have nobody to refuse to: a number out of range becomes the default or
 * off, usually with a log line. Hot corners join the two sources, the command line winning corner
 * by corner.
 */
#include "hosts/common/IdleValues.h"

#include <glib.h>

#include <algorithm>
#include <charconv>

#include "platform/Handle.h"
#include "platform/Log.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/Settings.h"

namespace quorvane::idle {
namespace {

// A whole number from `lowest` to `highest`; `range` names the unit and the range for the error.
std::optional<std::uint32_t> parseWhole(std::string_view text, std::uint32_t lowest,
                                        std::uint32_t highest, const std::string& range,
                                        std::string* error) {
  // Read into 64 bits so that the range test sees the true number: "4294967297" is refused as too
  // large instead of wrapping to 1. Comparing stop with end refuses trailing text such as "30s".
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, status] = std::from_chars(text.data(), end, value);
  // from_chars takes no sign, space or '+', so "-5", " 5" and "+5" fail here as they should.
  if (text.empty() || status != std::errc() || stop != end || value < lowest || value > highest) {
    *error = range + ", not \"" + std::string(text) + "\"";
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::optional<std::uint32_t> parseSeconds(std::string_view text, std::uint32_t lowest,
                                          const char* option, std::string* error) {
  return parseWhole(text, lowest, kMaxIdleSeconds,
                    std::string(option) + " takes whole seconds from " + std::to_string(lowest) +
                        " to " + std::to_string(kMaxIdleSeconds) + " (a day)",
                    error);
}

std::optional<std::int64_t> savedInteger(const char* key) {
  const auto store = ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName);
  // Tells a key with no value from a stored 0, so that callers can choose their own fallback.
  if (!store->objectForKey(key)) return std::nullopt;
  return store->integerForKey(key);
}

}  // namespace

std::uint32_t savedIdleSeconds() {
  const std::optional<std::int64_t> saved = savedInteger(kIdleSecondsKey);
  if (!saved) return kDefaultIdleSeconds;
  // Tested as a signed 64-bit number, before the cast: a saved -1 would otherwise become
  // 4294967295.
  if (*saved < 1 || *saved > kMaxIdleSeconds) {
    // A warning, not a diagnostic: the user saved it and is not getting it.
    log::warning("idle: the saved %s %lld is not 1 to %u seconds; using %u", kIdleSecondsKey,
                 static_cast<long long>(*saved), kMaxIdleSeconds, kDefaultIdleSeconds);
    return kDefaultIdleSeconds;
  }
  return static_cast<std::uint32_t>(*saved);
}

// A saved delay of a stage that 0 or nothing turns off; `off` says what a bad one means.
std::optional<std::uint32_t> savedDelay(const char* key, const char* off) {
  const std::optional<std::int64_t> saved = savedInteger(key);
  // Zero and negative numbers mean off and pass without a log line. A number over the limit is
  // logged and turns the stage off too; it is not cut down to a day.
  if (!saved || *saved <= 0) return std::nullopt;
  if (*saved > kMaxIdleSeconds) {
    NSLog("idle: the saved %s %lld is over a day; %s", key, static_cast<long long>(*saved), off);
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*saved);
}

std::optional<std::uint32_t> savedLockAfter() {
  return savedDelay(kLockAfterSecondsKey, "not locking");
}

std::optional<std::uint32_t> savedBlankAfter() {
  return savedDelay(kBlankAfterSecondsKey, "not turning the displays off");
}

// A missing key counts as no; any number but 0, negative ones included, counts as yes.
bool savedNotWhenAudio() {
  return savedInteger(kNotWhenAudioKey).value_or(0) != 0;
}

bool savedNotWhenFullscreen() {
  return savedInteger(kNotWhenFullscreenKey).value_or(0) != 0;
}

bool savedLockBeforeSleep() {
  return savedInteger(kLockBeforeSleepKey).value_or(0) != 0;
}

std::optional<std::uint32_t> parseIdleSeconds(std::string_view text, std::string* error) {
  return parseSeconds(text, 1, "--idle", error);
}

// A 0 comes back as the value 0, since an empty result means refused text here; savedDelay gives
// an empty result for a saved 0.
std::optional<std::uint32_t> parseLockAfter(std::string_view text, std::string* error) {
  return parseSeconds(text, 0, "--lock-after", error);
}

std::optional<std::uint32_t> parseBlankAfter(std::string_view text, std::string* error) {
  return parseSeconds(text, 0, "--blank-after", error);
}

std::optional<std::uint32_t> parseFade(std::string_view text, std::string* error) {
  return parseWhole(
      text, 0, kMaxFadeMilliseconds,
      "--fade takes whole milliseconds from 0 to " + std::to_string(kMaxFadeMilliseconds), error);
}

// Splits by the shell's quoting rules without running a shell: lock 'a b' gives the two words
// "lock" and "a b", and $HOME stays as typed. Blank text is an error, so a result has at least one
// word.
std::optional<std::vector<std::string>> parseLockCommand(std::string_view text,
                                                         std::string* error) {
  const std::string command(text);
  gchar** argv = nullptr;
  GError* failure = nullptr;
  if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, &failure)) {
    *error = "--lock-command \"" + command +
             "\": " + (failure != nullptr ? failure->message : "cannot be split into words");
    if (failure != nullptr) g_error_free(failure);
    return std::nullopt;
  }
  // Frees the array on leaving; the result holds copies of the words.
  Handle<gchar*, g_strfreev> words(argv);
  std::vector<std::string> result;
  for (gchar** word = argv; *word != nullptr; ++word) result.emplace_back(*word);
  return result;
}

namespace {
struct CornerNames {
  Corner corner;
  const char* name;
  const char* key;
};
// The last column holds the keys of the saved settings: changing one loses the corner users saved
// under it.
constexpr CornerNames kCornerNames[] = {{Corner::TopLeft, "top-left", "cornerTopLeft"},
                                        {Corner::TopRight, "top-right", "cornerTopRight"},
                                        {Corner::BottomLeft, "bottom-left", "cornerBottomLeft"},
                                        {Corner::BottomRight, "bottom-right", "cornerBottomRight"}};

const CornerNames& namesOf(Corner corner) {
  for (const CornerNames& each : kCornerNames)
    if (each.corner == corner) return each;
  return kCornerNames[0];
}
}  // namespace

const char* cornerName(Corner corner) {
  return namesOf(corner).name;
}

const char* cornerKey(Corner corner) {
  return namesOf(corner).key;
}

SavedCorner savedCorner(Corner corner) {
  const std::int64_t saved = savedInteger(cornerKey(corner)).value_or(kCornerNothing);
  if (saved == kCornerNow || saved == kCornerNever) return static_cast<SavedCorner>(saved);
  if (saved != kCornerNothing) {
    NSLog("idle: the saved %s %lld is not 0, 1 or 2; no hot corner there", cornerKey(corner),
          static_cast<long long>(saved));
  }
  return kCornerNothing;
}

std::vector<HotCorner> withSavedCorners(std::vector<HotCorner> given) {
  for (const Corner corner : kCorners) {
    const bool named = std::any_of(given.begin(), given.end(), [corner](const HotCorner& each) {
      return each.corner == corner;
    });
    // A corner named on the command line does not consult the store, so top-left=never stands
    // against a saved kCornerNow, and a bad saved value there is not logged.
    const SavedCorner saved = named ? kCornerNothing : savedCorner(corner);
    if (saved != kCornerNothing) {
      given.push_back({corner, saved == kCornerNow ? CornerAction::Now : CornerAction::Never});
    }
  }
  return given;
}

std::optional<HotCorner> parseCorner(std::string_view text, std::string* error) {
  const auto equals = text.find('=');
  // Without '=', equals is npos: where takes the whole text and what is empty, so "top-left" alone
  // is refused below. The split is at the first '=', so "top-left=now=x" fails too, what being
  // "now=x".
  const std::string_view where = text.substr(0, equals);
  const std::string_view what = equals == std::string_view::npos ? "" : text.substr(equals + 1);
  HotCorner corner;
  bool known = false;
  for (const CornerNames& each : kCornerNames) {
    if (where == each.name) {
      corner.corner = each.corner;
      known = true;
    }
  }
  if (known && (what == "now" || what == "never")) {
    corner.action = what == "now" ? CornerAction::Now : CornerAction::Never;
    return corner;
  }
  *error =
      "--corner takes CORNER=now or CORNER=never, CORNER one of top-left, top-right, "
      "bottom-left, bottom-right (not '" +
      std::string(text) + "')";
  return std::nullopt;
}

}  // namespace quorvane::idle
