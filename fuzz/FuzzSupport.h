// What every fuzz target shares: a quiet, private environment (set up for each target by
// FuzzSupport.cpp's LLVMFuzzerInitialize) and an invariant check that libFuzzer reports as a
// crash.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/Log.h"

namespace fuzz {

// Keeps the module's log lines off the terminal and the system log, and points the store at a
// private configuration directory so no run touches the user's settings.
inline const std::string& quietEnvironment() {
  static const std::string dir = [] {
    quorvane::log::setStderrEnabled(false);
    quorvane::log::setSyslogEnabled(false);
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvane-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    setenv("XDG_CONFIG_HOME", pattern.c_str(), 1);
    return pattern;
  }();
  return dir;
}

inline void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace fuzz
