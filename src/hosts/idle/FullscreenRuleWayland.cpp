// wlroots compositors: every toplevel's state from zwlr_foreign_toplevel_manager_v1, on a
// connection of its own whose events are read in the main context. A toplevel that is both
// activated and fullscreen holds the saver back.
#include <glib-unix.h>
#include <glib.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "hosts/idle/FullscreenRule.h"
#include "hosts/idle/SourceId.h"
#include "hosts/idle/WaylandConnection.h"
#include "platform/Handle.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace quorvane::idle {
namespace {

class WaylandFullscreenRule;

struct Toplevel {
  WaylandFullscreenRule* rule = nullptr;
  Handle<zwlr_foreign_toplevel_handle_v1, zwlr_foreign_toplevel_handle_v1_destroy> handle;
  std::string appId, title;
  bool activated = false, fullscreen = false;  // as of the last done
  bool pendingActivated = false, pendingFullscreen = false;
};

class WaylandFullscreenRule final : public FullscreenRule {
 public:
  explicit WaylandFullscreenRule(std::function<void()> released) : released_(std::move(released)) {}
  ~WaylandFullscreenRule() override {
    watch_.stop();
    toplevels_.clear();
    manager_.reset();
    registry_.reset();
    if (display_) wl_display_flush(display_.get());
  }

  bool open(std::string* why) {
    if (!connectWayland(display_, registry_, &kRegistryListener, this, why)) return false;
    if (!manager_) {
      *why = "the Wayland compositor lists no toplevels (zwlr_foreign_toplevel_manager_v1)";
      return false;
    }
    wl_display_roundtrip(display_.get());  // the toplevels there now
    watch_.start(display_.get());
    return true;
  }

  std::string name() const override { return "zwlr_foreign_toplevel_manager_v1 (Wayland)"; }

  std::string fullscreen() override {
    for (const std::unique_ptr<Toplevel>& toplevel : toplevels_) {
      if (toplevel->activated && toplevel->fullscreen) {
        return !toplevel->appId.empty() ? toplevel->appId : toplevel->title;
      }
    }
    return {};
  }

  void changed(bool wasFullscreen) {
    if (wasFullscreen && fullscreen().empty()) released_();
  }

  void remove(Toplevel* gone) {
    const bool was = !fullscreen().empty();
    std::erase_if(toplevels_,
                  [gone](const std::unique_ptr<Toplevel>& t) { return t.get() == gone; });
    changed(was);
  }

 private:
  static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
    auto* self = static_cast<WaylandFullscreenRule*>(data);
    // Version 2 is the first with the fullscreen state.
    if (std::strcmp(interface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 &&
        version >= 2) {
      self->manager_.reset(static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
          registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u))));
      zwlr_foreign_toplevel_manager_v1_add_listener(self->manager_.get(), &kManagerListener, self);
    }
  }
  static void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

  static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                         zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WaylandFullscreenRule*>(data);
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->rule = self;
    toplevel->handle.reset(handle);
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, toplevel.get());
    self->toplevels_.push_back(std::move(toplevel));
  }
  static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    static_cast<WaylandFullscreenRule*>(data)->manager_.reset();
  }

  static void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    static_cast<Toplevel*>(data)->title = title;
  }
  static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
    static_cast<Toplevel*>(data)->appId = appId;
  }
  static void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    auto* toplevel = static_cast<Toplevel*>(data);
    toplevel->pendingActivated = toplevel->pendingFullscreen = false;
    const auto* state = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
      if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) {
        toplevel->pendingActivated = true;
      }
      if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_FULLSCREEN) {
        toplevel->pendingFullscreen = true;
      }
    }
  }
  static void onDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
    auto* toplevel = static_cast<Toplevel*>(data);
    const bool was = !toplevel->rule->fullscreen().empty();
    toplevel->activated = toplevel->pendingActivated;
    toplevel->fullscreen = toplevel->pendingFullscreen;
    toplevel->rule->changed(was);
  }
  static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1*) {
    auto* toplevel = static_cast<Toplevel*>(data);
    toplevel->rule->remove(toplevel);
  }
  static void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

  static constexpr wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};
  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{onToplevel,
                                                                              onFinished};
  static constexpr zwlr_foreign_toplevel_handle_v1_listener kToplevelListener{
      onTitle, onAppId, onOutput, onOutput, onState, onDone, onClosed, onParent};

  std::function<void()> released_;
  WaylandDisplayHandle display_;
  WaylandRegistryHandle registry_;
  Handle<zwlr_foreign_toplevel_manager_v1, zwlr_foreign_toplevel_manager_v1_destroy> manager_;
  std::vector<std::unique_ptr<Toplevel>> toplevels_;
  WaylandWatch watch_;
};

}  // namespace

std::unique_ptr<FullscreenRule> openWaylandFullscreenRule(std::function<void()> released,
                                                          std::string* why) {
  auto rule = std::make_unique<WaylandFullscreenRule>(std::move(released));
  if (!rule->open(why)) return nullptr;
  return rule;
}

std::unique_ptr<FullscreenRule> chooseFullscreenRule(std::function<void()> released,
                                                     std::string* why) {
  std::string wayland, x11;
  if (g_getenv("WAYLAND_DISPLAY") != nullptr || g_getenv("WAYLAND_SOCKET") != nullptr) {
    if (auto rule = openWaylandFullscreenRule(released, &wayland)) return rule;
    *why = wayland;
    return nullptr;
  }
  if (auto rule = openX11FullscreenRule(std::move(released), &x11)) return rule;
  *why = x11;
  return nullptr;
}

}  // namespace quorvane::idle
