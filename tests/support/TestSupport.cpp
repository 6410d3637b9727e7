/*
 * Gives tests scoped control over process-wide state, plus helpers for files, child processes and
 * stored settings. The scoped objects change logging switches or environment variables in their
 * constructors and act on them again in their destructors, so nested ones must end in reverse
 * order. Settings go through the defaults store of one module, which both the storing and the
 * reading helper look up afresh on each call.
 */
#include "support/TestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/ScreenSaverDefaults.h"
#include "saver/Settings.h"

namespace quorvane::testing {

LogCapture::LogCapture() {
  log::setStderrEnabled(false);
  log::setSyslogEnabled(false);
  // The sink holds this object's address, so the capture must stay where it was built.
  token_ = log::addSink([this](std::string_view line) { lines_.emplace_back(line); });
}

LogCapture::~LogCapture() {
  log::setStderrEnabled(true);
}

std::size_t LogCapture::count(const std::string& line) const {
  return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // Copied before the change, because setenv or unsetenv may invalidate the pointer getenv
  // returned.
  if (const char* old = std::getenv(name)) previous_ = old;
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

TempConfigHome::TempConfigHome() {
  if (const char* value = std::getenv("XDG_CONFIG_HOME")) {
    previous_ = value;
    hadPrevious_ = true;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "quorvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  // mkdtemp has replaced the X's in place, so pattern now holds the real directory name.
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

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

int inChild(const std::function<int()>& body) {
  // Flushes stdio before the fork, or the child would inherit pending output and could write it a
  // second time.
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  // An exit with 3 gives 3; death by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void storeSetting(const char* key, std::int64_t value) {
  auto defaults = ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName);
  defaults->setObject(NSNumber::numberWithLong(value), key);
  // A failure returns from this helper only; the calling test carries on.
  ASSERT_TRUE(defaults->synchronize());
}

std::int64_t storedSetting(const char* key) {
  return ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName)->integerForKey(key);
}

bool everythingRequired() {
  const char* ci = getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace quorvane::testing
