// The idle mode's command-line values, parsed strictly: a value that is not what the option
// takes is an error message for the user (exit status 2), never a silent default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::idle {

inline constexpr std::uint32_t kMaxIdleSeconds = 86400;  // a day
inline constexpr const char* kDefaultLockCommand = "loginctl lock-session";
inline constexpr std::uint32_t kDefaultIdleSeconds = 300;
// The saver's fade-in where the display system blends; 0 shows it at once.
inline constexpr std::uint32_t kDefaultFadeMilliseconds = 1000;
inline constexpr std::uint32_t kMaxFadeMilliseconds = 10000;

// The program's own keys in the module's store, beside the module's three (quorvane-settings
// writes them): the idle time, and the lock delay (0 or none: no locking).
inline constexpr const char* kIdleSecondsKey = "idleSeconds";
inline constexpr const char* kLockAfterSecondsKey = "lockAfterSeconds";
inline constexpr const char* kBlankAfterSecondsKey = "blankAfterSeconds";
inline constexpr const char* kNotWhenAudioKey = "notWhenAudio";
inline constexpr const char* kNotWhenFullscreenKey = "notWhenFullscreen";
inline constexpr const char* kLockBeforeSleepKey = "lockBeforeSleep";

// The saved idle time, or the default when none is saved or it is out of range (one log line).
std::uint32_t savedIdleSeconds();
// The saved lock delay: none when locking is off.
std::optional<std::uint32_t> savedLockAfter();
// The saved delay before the displays go off: none when blanking is off.
std::optional<std::uint32_t> savedBlankAfter();
// Whether the saver is held back while audio plays.
bool savedNotWhenAudio();
// Whether the saver is held back over a focused fullscreen window.
bool savedNotWhenFullscreen();
// Whether the lock command also runs before logind's sleeps.
bool savedLockBeforeSleep();

// --idle SECONDS: 1 to a day.
std::optional<std::uint32_t> parseIdleSeconds(std::string_view text, std::string* error);
// --lock-after SECONDS: 0 (no locking, as the settings app saves it) to a day.
std::optional<std::uint32_t> parseLockAfter(std::string_view text, std::string* error);
// --blank-after SECONDS: 0 (the displays stay on, as the settings app saves it) to a day.
std::optional<std::uint32_t> parseBlankAfter(std::string_view text, std::string* error);
// --fade MILLISECONDS: 0 (no fade) to 10 s.
std::optional<std::uint32_t> parseFade(std::string_view text, std::string* error);
// --corner CORNER=ACTION: a hot corner. `now` shows the saver once the pointer rests there,
// `never` keeps it away while the pointer is there.
enum class Corner { TopLeft, TopRight, BottomLeft, BottomRight };
enum class CornerAction { Now, Never };
struct HotCorner {
  Corner corner = Corner::TopLeft;
  CornerAction action = CornerAction::Now;
};
inline constexpr Corner kCorners[] = {Corner::TopLeft, Corner::TopRight, Corner::BottomLeft,
                                      Corner::BottomRight};
const char* cornerName(Corner corner);  // "top-left"
std::optional<HotCorner> parseCorner(std::string_view text, std::string* error);
// Each corner's saved key ("cornerTopLeft"), which holds one of these.
const char* cornerKey(Corner corner);
enum SavedCorner : int { kCornerNothing = 0, kCornerNow = 1, kCornerNever = 2 };
SavedCorner savedCorner(Corner corner);
// The command line's corners, and the saved one of each corner it does not name.
std::vector<HotCorner> withSavedCorners(std::vector<HotCorner> given);
// --lock-command CMD: split as a shell would (quotes, backslashes), run without a shell.
std::optional<std::vector<std::string>> parseLockCommand(std::string_view text, std::string* error);

}  // namespace quorvane::idle
