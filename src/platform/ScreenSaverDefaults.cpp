// Interim in-memory store: entries last for the process only. (The key-file store replaces it.)
#include "platform/ScreenSaverDefaults.h"

#include <mutex>

namespace quorvane {
namespace {

struct ModuleData {
  std::map<std::string, NSNumber, std::less<>> registered;
  std::map<std::string, NSNumber, std::less<>> entries;
  std::map<std::string, NSNumber, std::less<>> overrides;
};

std::map<std::string, ModuleData, std::less<>>& modules() {
  static std::map<std::string, ModuleData, std::less<>> all;
  return all;
}

ModuleData& moduleData(std::string_view name) {
  auto& all = modules();
  auto it = all.find(name);
  if (it == all.end()) it = all.emplace(std::string(name), ModuleData{}).first;
  return it->second;
}

}  // namespace

struct ScreenSaverDefaults::State {};

ScreenSaverDefaults::ScreenSaverDefaults(std::string moduleName)
    : moduleName_(std::move(moduleName)), state_(std::make_unique<State>()) {}
ScreenSaverDefaults::~ScreenSaverDefaults() = default;

std::shared_ptr<ScreenSaverDefaults> ScreenSaverDefaults::defaultsForModuleWithName(
    std::string_view moduleName) {
  return std::make_shared<ScreenSaverDefaults>(std::string(moduleName));
}

void ScreenSaverDefaults::registerDefaults(const std::map<std::string, NSNumber>& defaults) {
  for (const auto& [key, value] : defaults) moduleData(moduleName_).registered.insert_or_assign(key, value);
}

std::optional<NSNumber> ScreenSaverDefaults::objectForKey(std::string_view key) const {
  ModuleData& data = moduleData(moduleName_);
  for (auto* layer : {&data.overrides, &data.entries, &data.registered}) {
    if (auto it = layer->find(key); it != layer->end()) return it->second;
  }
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
  moduleData(moduleName_).entries.insert_or_assign(std::string(key), value);
}

bool ScreenSaverDefaults::synchronize() { return true; }

void ScreenSaverDefaults::setOverride(std::string_view moduleName, std::string_view key,
                                      NSNumber value) {
  moduleData(moduleName).overrides.insert_or_assign(std::string(key), value);
}

void ScreenSaverDefaults::clearOverrides() {
  for (auto& [name, data] : modules()) data.overrides.clear();
}

}  // namespace quorvane
