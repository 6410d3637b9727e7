// The per-module preferences store.
//
// Reads look, in order, at the one-run overrides a host set for this process, at the entries
// the store holds, and at the registered defaults. Entries persist across runs in a key file
// under the user's configuration directory; synchronize writes them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation.h"

namespace quorvane {

class ScreenSaverDefaults {
 public:
  // The module's store, opened anew; every user asks for it again and keeps no reference.
  static std::shared_ptr<ScreenSaverDefaults> defaultsForModuleWithName(
      std::string_view moduleName);

  // Values for keys without an entry; they last for this process and are never written.
  void registerDefaults(const std::map<std::string, NSNumber>& defaults);

  // The key's entry, else its registered default, else none.
  std::optional<NSNumber> objectForKey(std::string_view key) const;
  // The same lookup as an integer (0 when there is nothing).
  std::int64_t integerForKey(std::string_view key) const;
  // The same lookup as decimal text ("7"), or none.
  std::optional<std::string> stringForKey(std::string_view key) const;

  // Makes the value the key's entry; later reads return it at once.
  void setObject(NSNumber value, std::string_view key);
  // Writes pending changes to persistent storage; false when that failed.
  bool synchronize();

  // One-run values a host passes (command-line options): read before the entries and never
  // written. They apply to every store of the module in this process.
  static void setOverride(std::string_view moduleName, std::string_view key, NSNumber value);
  static void clearOverrides();

  explicit ScreenSaverDefaults(std::string moduleName);
  ~ScreenSaverDefaults();
  ScreenSaverDefaults(const ScreenSaverDefaults&) = delete;
  ScreenSaverDefaults& operator=(const ScreenSaverDefaults&) = delete;

 private:
  struct State;
  std::string moduleName_;
  std::unique_ptr<State> state_;
};

}  // namespace quorvane
