// A compositor of the test's own on libwayland-server, in a thread: one output, wl_shm,
// layer-shell and xdg-shell, just enough for a client to be configured and to commit buffers.
// What it says to the client is a script: a function called on the compositor's thread for
// every commit and every acknowledged configure, which answers with configures, scale changes
// or nothing. Every request reaches one generic dispatcher, so requests it has no use for are
// taken and ignored.
#pragma once

#include <wayland-server-core.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::testing {

class ScriptedCompositor {
 public:
  // A commit of the client's role surface: the buffer's size in pixels (0x0 without one) and
  // the buffer scale in force.
  struct Commit {
    int width = 0;
    int height = 0;
    std::int32_t bufferScale = 1;
    bool operator==(const Commit&) const = default;
  };
  struct Event {
    enum class Kind { Commit, Ack } kind;
    Commit commit;             // Commit: what was committed
    std::size_t index = 0;     // Commit: commits of the surface before this one
    std::uint32_t serial = 0;  // Ack: the serial acknowledged
  };
  using Script = std::function<void(ScriptedCompositor&, const Event&)>;
  struct Config {
    int modeWidth = 1920;
    int modeHeight = 1080;
    std::int32_t scale = 1;
  };

  ScriptedCompositor(const Config& config, Script script);
  ~ScriptedCompositor();
  ScriptedCompositor(const ScriptedCompositor&) = delete;
  ScriptedCompositor& operator=(const ScriptedCompositor&) = delete;

  bool running() const { return thread_.joinable(); }
  // The client's environment for this compositor.
  std::map<std::string, std::string> env() const;
  // Every buffer commit so far (not the commits without a buffer), from any thread.
  std::vector<Commit> commits() const;

  // For the script, on the compositor's thread. A configure goes to the role surface (a layer
  // surface's configure, or a toplevel's and its xdg_surface's); returns its serial.
  std::uint32_t configure(int width, int height, bool fullscreen = false);
  // The output's scale, then its done.
  void setScale(std::int32_t scale);
  // The role surface enters the output the client bound last.
  void enterOutput();
  // The output goes (its global removed) and another of `scale` comes in its place.
  void replaceOutput(std::int32_t scale);
  // From any thread: it reads and answers nothing from now on, as a stopped compositor.
  void freeze() { frozen_.store(true); }

 private:
  static void bindGlobal(wl_client* client, void* data, std::uint32_t version, std::uint32_t id);
  static int dispatch(const void* implementation, void* target, std::uint32_t opcode,
                      const wl_message* message, wl_argument* args);
  static void destroyed(wl_resource* resource);
  wl_resource* adopt(wl_resource* resource);
  void request(wl_resource* resource, const wl_message* message, wl_argument* args);
  void commit(wl_resource* surface);
  void sendOutput(wl_resource* output);

  Config config_;
  Script script_;
  std::filesystem::path runtime_;
  wl_display* display_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> frozen_{false};
  std::thread thread_;

  // Compositor thread only.
  std::map<wl_resource*, std::pair<int, int>> bufferSizes_;
  std::map<wl_resource*, wl_resource*> attached_;      // surface -> buffer to commit
  std::map<wl_resource*, wl_resource*> shown_;         // surface -> buffer it shows
  std::map<wl_resource*, std::int32_t> pendingScale_;  // surface -> set_buffer_scale
  std::map<wl_resource*, std::int32_t> scale_;
  std::map<wl_resource*, std::vector<wl_resource*>> frames_;
  std::map<wl_resource*, wl_resource*> xdgSurfaceOf_;  // wl_surface -> xdg_surface
  std::map<wl_resource*, wl_resource*> surfaceOfXdg_;  // xdg_surface -> wl_surface
  std::map<wl_resource*, wl_resource*> toplevelOf_;    // xdg_surface -> toplevel
  wl_resource* role_ = nullptr;                        // the wl_surface with a role
  wl_resource* layer_ = nullptr;                       // its layer surface, or
  wl_resource* toplevel_ = nullptr;                    // its toplevel
  std::vector<wl_resource*> outputs_;
  wl_global* output_ = nullptr;
  std::int32_t outputScale_ = 1;
  std::uint32_t serial_ = 0;
  std::size_t roleCommits_ = 0;

  mutable std::mutex mutex_;
  std::vector<Commit> commits_;
};

}  // namespace quorvane::testing
