// Shared fixtures: captured log lines and a private configuration directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Log.h"

// Defined in a build under AddressSanitizer, which GCC and clang announce differently.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVANE_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(QUORVANE_TEST_SANITIZED)
#define QUORVANE_TEST_SANITIZED 1
#endif

namespace quorvane::testing {

// Collects every log line written while it lives, and keeps them off standard error.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }
  std::size_t count(const std::string& line) const;

 private:
  std::vector<std::string> lines_;
  log::SinkToken token_;
};

// Points XDG_CONFIG_HOME at a fresh empty directory for the test's lifetime.
class TempConfigHome {
 public:
  TempConfigHome();
  ~TempConfigHome();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Sets an environment variable (removes it, for a null value) for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Whole files, byte for byte; writeBytes makes the parent directories.
std::string readBytes(const std::string& path);
void writeBytes(const std::string& path, const std::string& bytes);
// The names in a directory, sorted.
std::vector<std::string> namesIn(const std::string& directory);

// Runs body in a forked child and returns its exit status (128 + signal when killed). The
// child leaves with _exit so that nothing of the test binary's teardown runs twice.
int inChild(const std::function<int()>& body);
// Exit status of a child that could not set up the fault it was to inject (no user switch).
inline constexpr int kCannotSwitchUser = 78;

// Whether the test command asked for every tool (CI=true): then a missing one fails the test
// instead of skipping it.
bool everythingRequired();

}  // namespace quorvane::testing

// Ends the test when `available` is false: a skip naming `what`, or under CI=true a failure.
// Only in a fixture's SetUp or a test body: a skip or failure inside a called helper returns
// from that helper alone, and the test would go on.
#define QUORVANE_REQUIRE(available, what)                                          \
  do {                                                                             \
    if (!(available)) {                                                            \
      if (::quorvane::testing::everythingRequired()) {                             \
        FAIL() << (what) << " (CI=true: scripts/packages-test.txt must bring it)"; \
      } else {                                                                     \
        GTEST_SKIP() << (what);                                                    \
      }                                                                            \
    }                                                                              \
  } while (0)

namespace quorvane::testing {

// Saves one setting of the module's store, as an OK on the sheet would, and reads one back.
void storeSetting(const char* key, std::int64_t value);
std::int64_t storedSetting(const char* key);

}  // namespace quorvane::testing
