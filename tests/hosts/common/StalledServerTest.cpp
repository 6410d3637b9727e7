// A display server that takes the connection and never answers (a stopped one, or a wedged
// one) must not make the saver unstoppable: SIGTERM during start-up ends it, and by SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/FileDescriptor.h"
#include "support/HostProcess.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// A socket that listens and never accepts: the kernel completes the connection, and whatever
// the client writes waits in its queue unread.
FileDescriptor listenAt(const fs::path& path) {
  FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (!fd.valid() || bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd.get(), 8) != 0) {
    return {};
  }
  return fd;
}

struct StalledCase {
  const char* name;
  bool wayland;
  std::vector<std::string> options;
};

void PrintTo(const StalledCase& c, std::ostream* out) {
  *out << c.name;
}

class StalledServer : public ::testing::TestWithParam<StalledCase> {};

TEST_P(StalledServer, SigtermDuringStartUpEndsItBySigterm) {
  const StalledCase& c = GetParam();
  std::map<std::string, std::string> env;
  fs::path socketPath;
  FileDescriptor listener;
  if (c.wayland) {
    char dir[] = "/tmp/quorvane-stalled-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    socketPath = fs::path(dir) / "wayland-stalled";
    env = {{"WAYLAND_DISPLAY", socketPath.string()},
           {"XDG_RUNTIME_DIR", dir},
           {"WAYLAND_SOCKET", ""},
           {"DISPLAY", ""}};
  } else {
    // Xlib finds display :N at /tmp/.X11-unix/XN; the first number from here that is free
    // (bind fails on a name in use, so two tests at once cannot share one).
    std::error_code ignored;
    fs::create_directories("/tmp/.X11-unix", ignored);
    chmod("/tmp/.X11-unix", 01777);
    int number = 700 + static_cast<int>(getpid() % 200);
    for (int tries = 0; tries < 100 && !listener.valid(); ++tries, ++number) {
      socketPath = "/tmp/.X11-unix/X" + std::to_string(number);
      if (!fs::exists(socketPath)) listener = listenAt(socketPath);
    }
    --number;
    env = {{"DISPLAY", ":" + std::to_string(number)},
           {"WAYLAND_DISPLAY", ""},
           {"XAUTHORITY", "/nonexistent"}};
  }
  if (c.wayland) listener = listenAt(socketPath);
  ASSERT_TRUE(listener.valid()) << socketPath;
  // Whatever the outcome, no socket (or directory) of ours stays behind.
  const std::unique_ptr<const fs::path, void (*)(const fs::path*)> cleanup(
      &socketPath, [](const fs::path* path) {
        std::error_code ignored;
        fs::remove(*path, ignored);
        if (path->filename() == "wayland-stalled") fs::remove(path->parent_path(), ignored);
      });

  std::vector<std::string> argv = {quorvaneBinary()};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  Child quorvane(argv, env);
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(quorvane.running()) << "it should still wait for the server:\n" << quorvane.output();
  quorvane.signal(SIGTERM);
  const std::optional<int> status = quorvane.wait(1s);
  ASSERT_TRUE(status) << "SIGTERM did not end it within a second:\n" << quorvane.output();
  EXPECT_TRUE(killedBy(status, SIGTERM)) << "status " << *status << "\n" << quorvane.output();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, StalledServer,
    ::testing::Values(StalledCase{"X11Window", false, {"--window"}},
                      StalledCase{"X11Root", false, {"--root"}},
                      StalledCase{"WaylandSaver", true, {"--wayland"}},
                      StalledCase{"WaylandWindow", true, {"--wayland", "--window"}}),
    [](const ::testing::TestParamInfo<StalledCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
