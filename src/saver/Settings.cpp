/*
 * Moves three 64-bit integers between a keyed store and variables that belong to the caller.
 * Loading and saving end in the same read step, so the caller's variables are set from the store
 * and not straight from the arguments. Defaults have to be registered before that read, because a
 * key with no object comes back as 0.
 */
#include "saver/Settings.h"

#include "platform/Log.h"

namespace quorvane {
namespace {

std::int64_t readKey(const ScreenSaverDefaults& defaults, const char* key) {
  const auto value = defaults.objectForKey(key);
  return value ? value->longLongValue() : 0;
}

// The struct is passed by value, but its members are references, so these assignments still reach
// the caller's variables.
void readAll(const ScreenSaverDefaults& defaults, SettingsFields fields) {
  fields.animationType = readKey(defaults, kAnimationTypeKey);
  fields.barCount = readKey(defaults, kBarCountKey);
  fields.colorSchemeType = readKey(defaults, kColorSchemeTypeKey);
}

}  // namespace

const char* const MyModuleName = QUORVANE_MODULE_NAME;

void loadSettings(SettingsFields fields) {
  auto defaults = ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName);
  defaults->registerDefaults({
      {kAnimationTypeKey, NSNumber::numberWithLong(1)},
      {kBarCountKey, NSNumber::numberWithLong(7)},
      {kColorSchemeTypeKey, NSNumber::numberWithLong(1)},
  });
  readAll(*defaults, fields);
  NSLog("initWithFrame animationType: %ld", static_cast<long>(fields.animationType));
  NSLog("initWithFrame barCount: %ld", static_cast<long>(fields.barCount));
  NSLog("initWithFrame colorSchemeType: %ld", static_cast<long>(fields.colorSchemeType));
}

void saveSettings(ScreenSaverDefaults& defaults, std::int64_t animationType, std::int64_t barCount,
                  std::int64_t colorSchemeType, SettingsFields fields) {
  defaults.setObject(NSNumber::numberWithLong(animationType), kAnimationTypeKey);
  defaults.setObject(NSNumber::numberWithLong(barCount), kBarCountKey);
  defaults.setObject(NSNumber::numberWithLong(colorSchemeType), kColorSchemeTypeKey);
  readAll(defaults, fields);
  (void)defaults.synchronize();
}

}  // namespace quorvane
