#include "support/TestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "platform/ScreenSaverDefaults.h"
#include "saver/Settings.h"

namespace quorvane::testing {

LogCapture::LogCapture() {
  log::setStderrEnabled(false);
  log::setSyslogEnabled(false);
  token_ = log::addSink([this](std::string_view line) { lines_.emplace_back(line); });
}

LogCapture::~LogCapture() { log::setStderrEnabled(true); }

std::size_t LogCapture::count(const std::string& line) const {
  return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
}

TempConfigHome::TempConfigHome() {
  if (const char* value = std::getenv("XDG_CONFIG_HOME")) {
    previous_ = value;
    hadPrevious_ = true;
  }
  std::string pattern =
      (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
  setenv("XDG_CONFIG_HOME", path_.c_str(), 1);
}

TempConfigHome::~TempConfigHome() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  if (hadPrevious_) {
    setenv("XDG_CONFIG_HOME", previous_.c_str(), 1);
  } else {
    unsetenv("XDG_CONFIG_HOME");
  }
}

void storeSetting(const char* key, std::int64_t value) {
  auto defaults = ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName);
  defaults->setObject(NSNumber::numberWithLong(value), key);
  ASSERT_TRUE(defaults->synchronize());
}

std::int64_t storedSetting(const char* key) {
  return ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName)->integerForKey(key);
}

}  // namespace quorvane::testing
