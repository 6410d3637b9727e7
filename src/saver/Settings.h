// The three user settings: their keys, registered defaults, loading and saving.
#pragma once

#include <cstdint>

#include "platform/ScreenSaverDefaults.h"

namespace quorvane {

// The module's bundle identifier, the name under which its store is opened.
extern const char* const MyModuleName;

inline constexpr const char* kAnimationTypeKey = "AnimationType";
inline constexpr const char* kBarCountKey = "BarCount";
inline constexpr const char* kColorSchemeTypeKey = "ColorSchemeType";

struct SettingsFields {
  std::int64_t& animationType;
  std::int64_t& barCount;
  std::int64_t& colorSchemeType;
};

// Registers the defaults (slide right, 7 bars, complementary), reads the three keys into the
// fields in order and logs the three "initWithFrame ..." lines.
void loadSettings(SettingsFields fields);

// Writes the three values, reads them back into the fields (so the fields hold what the store
// returns) and synchronises, ignoring its result.
void saveSettings(ScreenSaverDefaults& defaults, std::int64_t animationType, std::int64_t barCount,
                  std::int64_t colorSchemeType, SettingsFields fields);

}  // namespace quorvane
