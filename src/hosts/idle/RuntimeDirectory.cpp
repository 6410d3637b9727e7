#include "hosts/idle/RuntimeDirectory.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::idle {
namespace {

// Only a directory of our own that no one else may enter keeps other users off the socket. The
// session's may be a link; one in a shared directory may not (anyone could have made the link).
bool privateToUs(const std::string& path, bool followLink) {
  struct stat info;
  const int got = followLink ? stat(path.c_str(), &info) : lstat(path.c_str(), &info);
  return got == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0;
}

}  // namespace

std::optional<std::string> userRuntimeDirectory(std::string* why) {
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR")) {
    if (runtime[0] == '/' && privateToUs(runtime, true)) return std::string(runtime);
    *why = "XDG_RUNTIME_DIR is not set to a private directory of this user";
    return std::nullopt;
  }
  const char* tmp = g_getenv("TMPDIR");
  const std::string base = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  const std::string path = base + "/quorvane-" + std::to_string(getuid());
  // An existing one is taken only as it is: never chmod or chown what someone else may have made.
  mkdir(path.c_str(), 0700);
  if (!privateToUs(path, false)) {
    *why = "XDG_RUNTIME_DIR is not set, and " + path + " is not a private directory of this user";
    return std::nullopt;
  }
  return path;
}

}  // namespace quorvane::idle
