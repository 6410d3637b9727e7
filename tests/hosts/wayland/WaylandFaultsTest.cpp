// The Wayland host against compositors that cannot serve it: none listening, one without
// outputs, without a shell, one that answers with a protocol error and one that hangs up. A
// compositor of the test's own (libwayland-server, in a thread) offers exactly the globals each
// case needs. Every case ends with one line, quickly, no crash and no hang, and with the exit
// status of its kind: 2 for a compositor that cannot be reached or lacks what the mode needs, 1
// for one that is lost on the way.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/HostProcess.h"

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// Only the name matters to a client that binds it and makes no request on it before it fails.
const wl_interface kXdgWmBase = {"xdg_wm_base", 1, 0, nullptr, 0, nullptr};

class FakeCompositor {
 public:
  enum class Misdeed { None, ProtocolError, HangUp };
  struct Config {
    bool compositor = true;
    bool shm = true;
    bool xdgShell = true;
    bool output = true;
    Misdeed misdeed = Misdeed::None;  // on binding wl_compositor
  };

  explicit FakeCompositor(const Config& config) : config_(config) {
    std::string dir = "/tmp/quorvane-fake-wayland-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return;
    runtime_ = dir;
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    // What it says of the clients it refuses is no part of the test.
    wl_log_set_handler_server([](const char*, va_list) {});
    display_ = wl_display_create();
    if (wl_display_add_socket(display_, "wayland-fake") != 0) return;
    if (config.compositor) {
      wl_global_create(display_, &wl_compositor_interface, 4, this, bindCompositor);
    }
    if (config.shm) {
      wl_global_create(display_, &wl_shm_interface, 1, const_cast<wl_interface*>(&wl_shm_interface),
                       bindPlain);
    }
    if (config.xdgShell) {
      wl_global_create(display_, &kXdgWmBase, 1, const_cast<wl_interface*>(&kXdgWmBase), bindPlain);
    }
    if (config.output) wl_global_create(display_, &wl_output_interface, 2, this, bindOutput);
    // Not wl_display_run: a terminate that comes before it has started is lost, and the
    // thread then never ends. A flag read between short dispatches cannot be missed.
    thread_ = std::thread([this] {
      wl_event_loop* loop = wl_display_get_event_loop(display_);
      while (!stopping_.load()) {
        wl_display_flush_clients(display_);
        wl_event_loop_dispatch(loop, 50);
      }
    });
  }

  ~FakeCompositor() {
    if (thread_.joinable()) {
      stopping_.store(true);
      thread_.join();
    }
    if (display_ != nullptr) wl_display_destroy(display_);
    std::error_code ignored;
    if (!runtime_.empty()) fs::remove_all(runtime_, ignored);
  }

  bool running() const { return thread_.joinable(); }
  std::map<std::string, std::string> env() const {
    return {{"XDG_RUNTIME_DIR", runtime_.string()},
            {"WAYLAND_DISPLAY", "wayland-fake"},
            {"WAYLAND_SOCKET", ""},
            {"DISPLAY", ""}};
  }

 private:
  static wl_resource* make(wl_client* client, const wl_interface* interface, std::uint32_t version,
                           std::uint32_t id) {
    return wl_resource_create(client, interface, static_cast<int>(version), id);
  }
  // A global whose object the client never uses: it only has to exist.
  static void bindPlain(wl_client* client, void* interface, std::uint32_t version,
                        std::uint32_t id) {
    (void)make(client, static_cast<const wl_interface*>(interface), version, id);
  }
  static void bindOutput(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
    wl_resource* output = make(client, &wl_output_interface, version, id);
    wl_output_send_mode(output, WL_OUTPUT_MODE_CURRENT, 640, 360, 60000);
    wl_output_send_done(output);
  }
  static void bindCompositor(wl_client* client, void* data, std::uint32_t version,
                             std::uint32_t id) {
    auto* self = static_cast<FakeCompositor*>(data);
    wl_resource* compositor = make(client, &wl_compositor_interface, version, id);
    switch (self->config_.misdeed) {
      case Misdeed::None:
        break;
      case Misdeed::ProtocolError:
        wl_resource_post_error(compositor, 0, "refused by the test");
        break;
      case Misdeed::HangUp:
        // Not from inside the client's own dispatch: once the loop is idle.
        wl_event_loop_add_idle(
            wl_display_get_event_loop(self->display_),
            [](void* c) { wl_client_destroy(static_cast<wl_client*>(c)); }, client);
        break;
    }
  }

  Config config_;
  fs::path runtime_;
  wl_display* display_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct FaultCase {
  const char* name;
  FakeCompositor::Config compositor;
  bool listening;  // false: WAYLAND_DISPLAY names a socket nobody listens on
  bool runtimeDirUnset;
  std::vector<std::string> options;
  std::string line;  // what the one line says
  int status;
};

void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class WaylandFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WaylandFaults, OneLineAndTheExitStatusOfTheFault) {
  const FaultCase& c = GetParam();
  FakeCompositor compositor(c.compositor);
  ASSERT_TRUE(compositor.running()) << "the test's compositor did not start";
  std::map<std::string, std::string> env = compositor.env();
  if (!c.listening) env["WAYLAND_DISPLAY"] = "wayland-nobody";
  if (c.runtimeDirUnset) env["XDG_RUNTIME_DIR"] = "";
  std::vector<std::string> argv = {quorvaneBinary()};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  argv.insert(argv.end(), {"--seed", "3"});
  Child quorvane(argv, env);
  const std::optional<int> status = quorvane.wait(20s);
  ASSERT_TRUE(status) << "quorvane did not end:\n" << quorvane.output();
  EXPECT_TRUE(exitedWith(status, c.status)) << "status " << *status << "\n" << quorvane.output();
  // One line in all: libwayland's own messages stay out of it.
  const std::vector<std::string> lines = quorvane.outputLines();
  ASSERT_EQ(lines.size(), 1u) << quorvane.output();
  EXPECT_EQ(hostLines(quorvane), lines);
  EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
}

// A WAYLAND_SOCKET that is no connection: libwayland gives no reason, and the line must not
// make one up ("Success") but name the variable.
TEST(WaylandConnect, AWaylandSocketThatIsNoConnectionIsNamed) {
  for (const std::string socket : {"abc", "9999"}) {
    SCOPED_TRACE("WAYLAND_SOCKET=" + socket);
    Child quorvane({quorvaneBinary(), "--wayland"},
                   {{"WAYLAND_SOCKET", socket}, {"XDG_RUNTIME_DIR", "/tmp"}});
    EXPECT_TRUE(exitedWith(quorvane.wait(20s), 2)) << quorvane.output();
    const std::vector<std::string> lines = quorvane.outputLines();
    ASSERT_EQ(lines.size(), 1u) << quorvane.output();
    EXPECT_NE(lines[0].find("WAYLAND_SOCKET is '" + socket + "'"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("Success"), std::string::npos) << lines[0];
  }
}

using Misdeed = FakeCompositor::Misdeed;
INSTANTIATE_TEST_SUITE_P(
    Cases, WaylandFaults,
    ::testing::Values(
        FaultCase{"NobodyListening", {}, false, false, {"--wayland"}, "cannot connect", 2},
        FaultCase{
            "NoRuntimeDirectory", {}, true, true, {"--wayland"}, "XDG_RUNTIME_DIR is not set", 2},
        FaultCase{"NoOutput",
                  {true, true, true, false, Misdeed::None},
                  true,
                  false,
                  {"--wayland"},
                  "has no output",
                  2},
        FaultCase{"NoShell",
                  {true, true, false, true, Misdeed::None},
                  true,
                  false,
                  {"--wayland"},
                  "neither layer-shell nor xdg-shell",
                  2},
        FaultCase{"WindowWithoutXdgShell",
                  {true, true, false, true, Misdeed::None},
                  true,
                  false,
                  {"--wayland", "--window"},
                  "no xdg-shell",
                  2},
        FaultCase{"WallpaperWithoutLayerShell",
                  {},
                  true,
                  false,
                  {"--wayland", "--background"},
                  "no layer-shell",
                  2},
        FaultCase{"NoSharedMemory",
                  {true, false, true, true, Misdeed::None},
                  true,
                  false,
                  {"--wayland"},
                  "no wl_shm",
                  2},
        FaultCase{"ProtocolError",
                  {true, true, true, true, Misdeed::ProtocolError},
                  true,
                  false,
                  {"--wayland"},
                  "protocol error 0 on wl_compositor",
                  1},
        FaultCase{"HangUp",
                  {true, true, true, true, Misdeed::HangUp},
                  true,
                  false,
                  {"--wayland"},
                  "connection to the Wayland compositor is gone",
                  1}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvane::testing
