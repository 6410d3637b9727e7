// The per-module preferences store.
//
// Reads look, in order, at the one-run overrides a host set for this process, at the values
// set in this process and not yet saved, at the entries of the store file, and at the
// registered defaults. The entries persist across runs in a GLib key file,
// "$XDG_CONFIG_HOME/quorvane/settings.ini" (else "~/.config/..."), one group per module,
// integer values. synchronize replaces that file atomically, so that neither a crash nor a
// second process ever sees it half written; a link there to the user's own file is followed.
// A file that cannot be read for its permissions or type is never saved over; one whose
// content is not a key file (or is over 1 MiB) is kept aside as "settings.ini.broken[.N]".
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
  // The module's store, opened anew (the file is read again each time, so a new store sees
  // what another process saved); every user asks for it again and keeps no reference.
  static std::shared_ptr<ScreenSaverDefaults> defaultsForModuleWithName(
      std::string_view moduleName);

  // Values for keys without an entry; they last for this process and are never written.
  void registerDefaults(const std::map<std::string, NSNumber>& defaults);

  // The key's entry, else its registered default, else none. An entry that is not an integer
  // is ignored (with one log line) and the default is returned.
  std::optional<NSNumber> objectForKey(std::string_view key) const;
  // The same lookup as an integer (0 when there is nothing).
  std::int64_t integerForKey(std::string_view key) const;
  // The same lookup as decimal text ("7"), or none.
  std::optional<std::string> stringForKey(std::string_view key) const;

  // Makes the value the key's entry; later reads return it at once, from any store of the
  // module opened in this process, until synchronize writes it.
  void setObject(NSNumber value, std::string_view key);
  // Writes the pending entries of the module to the store file, keeping every other key and
  // group in it; false (and one log line) when that failed, in which case the old file is
  // left as it was and the entries stay pending.
  bool synchronize();

  // Why the module's last synchronize in this process failed (its log line, without the
  // prefix), or none when it succeeded. The module itself never looks; an app that saves for
  // the user does, to say so.
  static std::optional<std::string> lastSaveFailure(std::string_view moduleName);
  // Forgets the module's entries set and not saved, so that reads see the file again.
  static void discardUnsavedEntries(std::string_view moduleName);

  // One-run values a host passes (command-line options): read before the entries and never
  // written. They apply to every store of the module in this process.
  static void setOverride(std::string_view moduleName, std::string_view key, NSNumber value);
  static void clearOverrides();

  // Where the store file lives for the current environment, or none when there is no
  // configuration directory at all (no XDG_CONFIG_HOME, HOME or passwd entry).
  static std::optional<std::string> settingsFilePath();

  // Forgets the registered defaults, overrides and unsaved entries of this process, as a new
  // run would start. For tests.
  static void resetProcessState();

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
