// The store's file: where it lives, reading it (bounded, and without trusting what is there),
// and saving it whole under a lock. The layered lookup on top is ScreenSaverDefaults'.
#pragma once

#include <glib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Handle.h"

namespace quorvane {

using KeyFilePtr = Handle<GKeyFile, g_key_file_free>;
using GCharPtr = Handle<gchar, g_free>;

// Far beyond any real settings file (a few hundred bytes); a larger one is not ours.
inline constexpr std::size_t kMaxSettingsFileBytes = 1 << 20;

// "$XDG_CONFIG_HOME/quorvane/settings.ini", else under "$HOME/.config" or the passwd entry's
// home; none when there is no configuration directory at all.
std::optional<std::string> settingsFileLocation();

enum class SettingsFileStatus {
  Loaded,       // parsed as a key file
  Missing,      // no file yet: silently empty
  Broken,       // a file whose content is not a key file (or too large): kept aside by a save
  Refused,      // not ours to read or replace (permissions, a directory, a device, a loop)
  Unavailable,  // could not be looked at now (out of descriptors, I/O error): left alone
};

struct SettingsFileRead {
  SettingsFileStatus status = SettingsFileStatus::Missing;
  KeyFilePtr keyFile;  // empty unless Loaded
  // Why it is not Loaded, for a log line: never any of the file's content.
  std::string problem;
};

SettingsFileRead readSettingsFile(const std::string& path);

struct SettingsFileSave {
  bool saved = false;
  std::string problem;    // why not, when not saved
  std::string keptAside;  // where an unreadable file was kept, when one was
  KeyFilePtr keyFile;     // what was written, when saved
};

// Creates the directory (0700) when needed, locks it against other savers, reads the file as
// it is now, lets `edit` change it and replaces it atomically. A file that is Refused or
// Unavailable is left as it is; a Broken one is kept aside under a new name.
SettingsFileSave saveSettingsFile(const std::string& path,
                                  const std::function<void(GKeyFile*)>& edit);

}  // namespace quorvane
