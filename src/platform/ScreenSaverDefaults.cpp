// The store on a GLib key file. Registered defaults, overrides and values set but not yet
// saved are per process (module-wide, so every store opened in this process sees them); the
// file is read afresh by each store and replaced whole by synchronize (SettingsFile.h).
#include "platform/ScreenSaverDefaults.h"

#include <glib.h>

#include <mutex>
#include <set>
#include <utility>

#include "platform/Log.h"
#include "platform/SettingsFile.h"
#include "platform/StrictInteger.h"

namespace quorvane {
namespace {

using Layer = std::map<std::string, NSNumber, std::less<>>;

struct ModuleData {
  Layer registered;
  Layer overrides;
  Layer pending;
  // Bumped by every save of this process, so that older stores re-read the file.
  std::uint64_t generation = 0;
  std::optional<std::string> lastSaveFailure;  // of the last synchronize with entries to save
};

struct ProcessState {
  std::mutex mutex;
  std::map<std::string, ModuleData, std::less<>> modules;
  // What was read wrong is said once per run: every view and sheet opens the store anew.
  std::set<std::string, std::less<>> reported;
};

ProcessState& process() {
  static ProcessState state;
  return state;
}

ModuleData& moduleData(std::string_view name) {
  auto& all = process().modules;
  auto it = all.find(name);
  if (it == all.end()) it = all.emplace(std::string(name), ModuleData{}).first;
  return it->second;
}

// With the process mutex held.
void reportOnce(const std::string& line) {
  if (process().reported.insert(line).second) log::warning("%s", line.c_str());
}

// GKeyFile strips the blanks before a value but keeps those after it; neither is the number's.
std::optional<std::int64_t> parseValue(std::string_view text) {
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  return parseStrictInteger<std::int64_t>(text);
}

}  // namespace

struct ScreenSaverDefaults::State {
  std::optional<std::string> path;
  KeyFilePtr keyFile;  // empty when there is no usable file
  std::uint64_t generation = 0;

  // With the process mutex held.
  void load(std::uint64_t currentGeneration) {
    generation = currentGeneration;
    keyFile.reset();
    path = settingsFileLocation();
    if (!path) {
      reportOnce(
          "defaultsForModuleWithName: no configuration directory (XDG_CONFIG_HOME and HOME "
          "unset, no passwd entry); using the defaults");
      return;
    }
    SettingsFileRead file = readSettingsFile(*path);
    keyFile = std::move(file.keyFile);
    if (file.status != SettingsFileStatus::Loaded && file.status != SettingsFileStatus::Missing) {
      reportOnce("defaultsForModuleWithName: ignoring " + *path + ": " + file.problem +
                 "; using the defaults");
    }
  }
};

ScreenSaverDefaults::ScreenSaverDefaults(std::string moduleName)
    : moduleName_(std::move(moduleName)), state_(std::make_unique<State>()) {
  std::lock_guard lock(process().mutex);
  state_->load(moduleData(moduleName_).generation);
}

ScreenSaverDefaults::~ScreenSaverDefaults() = default;

std::shared_ptr<ScreenSaverDefaults> ScreenSaverDefaults::defaultsForModuleWithName(
    std::string_view moduleName) {
  return std::make_shared<ScreenSaverDefaults>(std::string(moduleName));
}

void ScreenSaverDefaults::registerDefaults(const std::map<std::string, NSNumber>& defaults) {
  std::lock_guard lock(process().mutex);
  Layer& registered = moduleData(moduleName_).registered;
  for (const auto& [key, value] : defaults) registered.insert_or_assign(key, value);
}

std::optional<NSNumber> ScreenSaverDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(process().mutex);
  const ModuleData& data = moduleData(moduleName_);
  if (auto it = data.overrides.find(key); it != data.overrides.end()) return it->second;
  if (auto it = data.pending.find(key); it != data.pending.end()) return it->second;

  if (state_->generation != data.generation) state_->load(data.generation);
  const std::string keyText(key);
  GCharPtr raw(state_->keyFile ? g_key_file_get_value(state_->keyFile.get(), moduleName_.c_str(),
                                                      keyText.c_str(), nullptr)
                               : nullptr);
  if (raw) {
    if (auto value = parseValue(raw.get())) return NSNumber::numberWithLong(*value);
    // The value of one of our own keys, cut and escaped: it may be long or hold control bytes.
    GCharPtr shown(g_strescape(std::string(raw.get()).substr(0, 64).c_str(), nullptr));
    reportOnce("objectForKey: ignoring " + keyText + "=\"" + shown.get() + "\" in [" + moduleName_ +
               "] of " + state_->path.value_or("?") + ": not an integer");
  }
  if (auto it = data.registered.find(key); it != data.registered.end()) return it->second;
  return std::nullopt;
}

std::int64_t ScreenSaverDefaults::integerForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? value->longLongValue() : 0;
}

std::optional<std::string> ScreenSaverDefaults::stringForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  return std::to_string(value->longLongValue());
}

void ScreenSaverDefaults::setObject(NSNumber value, std::string_view key) {
  std::lock_guard lock(process().mutex);
  moduleData(moduleName_).pending.insert_or_assign(std::string(key), value);
}

bool ScreenSaverDefaults::synchronize() {
  std::lock_guard lock(process().mutex);
  ModuleData& data = moduleData(moduleName_);
  if (data.pending.empty()) {
    data.lastSaveFailure.reset();
    return true;
  }

  const std::optional<std::string> path = settingsFileLocation();
  if (!path) {
    data.lastSaveFailure = "could not save the settings: no configuration directory";
    log::warning("synchronize: %s", data.lastSaveFailure->c_str());
    return false;
  }
  SettingsFileSave save = saveSettingsFile(*path, [&](GKeyFile* file) {
    for (const auto& [key, value] : data.pending) {
      g_key_file_set_int64(file, moduleName_.c_str(), key.c_str(), value.longLongValue());
    }
  });
  if (!save.saved) {
    data.lastSaveFailure = "could not save " + *path + ": " + save.problem;
    log::warning("synchronize: %s", data.lastSaveFailure->c_str());
    return false;
  }
  if (!save.keptAside.empty()) {
    log::warning("synchronize: kept the unreadable %s as %s", path->c_str(),
                 save.keptAside.c_str());
  }

  data.pending.clear();
  data.lastSaveFailure.reset();
  ++data.generation;
  state_->keyFile = std::move(save.keyFile);
  state_->path = path;
  state_->generation = data.generation;
  return true;
}

std::optional<std::string> ScreenSaverDefaults::lastSaveFailure(std::string_view moduleName) {
  std::lock_guard lock(process().mutex);
  return moduleData(moduleName).lastSaveFailure;
}

void ScreenSaverDefaults::discardUnsavedEntries(std::string_view moduleName) {
  std::lock_guard lock(process().mutex);
  moduleData(moduleName).pending.clear();
}

void ScreenSaverDefaults::setOverride(std::string_view moduleName, std::string_view key,
                                      NSNumber value) {
  std::lock_guard lock(process().mutex);
  moduleData(moduleName).overrides.insert_or_assign(std::string(key), value);
}

void ScreenSaverDefaults::clearOverrides() {
  std::lock_guard lock(process().mutex);
  for (auto& [name, data] : process().modules) data.overrides.clear();
}

std::optional<std::string> ScreenSaverDefaults::settingsFilePath() {
  return settingsFileLocation();
}

void ScreenSaverDefaults::resetProcessState() {
  std::lock_guard lock(process().mutex);
  process().reported.clear();
  for (auto& [name, data] : process().modules) {
    // Keep the generation counting up, so that stores opened before re-read the file.
    const std::uint64_t generation = data.generation + 1;
    data = ModuleData{};
    data.generation = generation;
  }
}

}  // namespace quorvane
