// Wayland compositors' lists of toplevels, on a connection of its own whose events are read in
// the main context: wlroots' zwlr_foreign_toplevel_manager_v1 (sway) or KDE's
// org_kde_plasma_window_management (KWin, which offers it only to programs a desktop file
// names). A toplevel that is both activated and fullscreen holds the saver back.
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
#include "plasma-window-management-client-protocol.h"
#include "platform/Handle.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace quorvane::idle {
namespace {

class WaylandFullscreenRule;

// The listeners are given this struct's address as their data, so each one lives in its own
// unique_ptr: the address stays good while the vector of toplevels grows or shifts.
struct Toplevel {
  // The way back to the owner of the list, which outlives its entries; a toplevel's callbacks are
  // handed nothing else to reach it by.
  WaylandFullscreenRule* rule = nullptr;
  // One of the two, by the compositor's list.
  Handle<zwlr_foreign_toplevel_handle_v1, zwlr_foreign_toplevel_handle_v1_destroy> handle;
  Handle<org_kde_plasma_window, org_kde_plasma_window_destroy> window;
  std::string appId, title;
  bool activated = false, fullscreen = false;  // as of the last done
  // Used with wlroots' list only: onState fills these and onDone copies them over. KDE's state
  // goes straight into the two above.
  bool pendingActivated = false, pendingFullscreen = false;
};

// Keeps the list and works out the answer from it when asked. onDone, onPlasmaState and remove
// share one pattern: ask fullscreen(), alter the list, hand the earlier answer to changed(). The
// object's address is the listeners' data, so it must stay where it is once open() has run.
class WaylandFullscreenRule final : public FullscreenRule {
 public:
  explicit WaylandFullscreenRule(std::function<void()> released) : released_(std::move(released)) {}

  // Separate from the constructor because it can fail, with the reason in `why`. The toplevels are
  // gathered before it returns true, so fullscreen() can be asked straight away.
  bool open(std::string* why) {
    if (!connectWayland(display_, registry_, &kRegistryListener, this, why)) return false;
    if (!manager_ && !plasma_) {
      *why = kwin_ ? "KWin lists its windows (org_kde_plasma_window_management) only to a "
                     "program that an installed desktop file's X-KDE-Wayland-Interfaces names"
                   : "the Wayland compositor lists no toplevels "
                     "(zwlr_foreign_toplevel_manager_v1, org_kde_plasma_window_management)";
      return false;
    }
    // Where both are offered wlroots' list wins; with both kept, one window could stand in the
    // list twice.
    if (manager_) plasma_.reset();         // one list is enough
    wl_display_roundtrip(display_.get());  // the toplevels there now
    // KDE's windows are asked for as they are announced; this brings their state.
    if (plasma_) wl_display_roundtrip(display_.get());
    // Comes last: the roundtrips above dispatch events themselves, and from here on the main
    // context does.
    watch_.start(display_.get());
    return true;
  }

  std::string name() const override {
    return manager_ ? "zwlr_foreign_toplevel_manager_v1 (Wayland)"
                    : "org_kde_plasma_window_management (Wayland)";
  }

  // Both flags must be set on the same toplevel. A fullscreen window without the focus next to a
  // focused ordinary one gives the empty string, so the saver is not held back.
  std::string fullscreen() override {
    for (const std::unique_ptr<Toplevel>& toplevel : toplevels_) {
      if (toplevel->activated && toplevel->fullscreen) {
        // The application id is preferred; the title stands in for a window that sent none.
        return !toplevel->appId.empty() ? toplevel->appId : toplevel->title;
      }
    }
    return {};
  }

  // Takes the answer from before the change, as the list no longer shows it. Only the step from
  // held to free calls released_: with true before and an empty answer now it runs, with false
  // before or another window still holding it does not.
  void changed(bool wasFullscreen) {
    if (wasFullscreen && fullscreen().empty()) released_();
  }

  // Destroys the entry and, through its handle, the proxy. `gone` dangles afterwards, so callers
  // must not touch it again.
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
      // Binding at no more than 3 keeps out events from later versions that the listener table may
      // not know: a compositor offering 2 is bound at 2, one offering 5 at 3.
      self->manager_.reset(static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
          registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u))));
      // Added before events are dispatched again, since libwayland drops the events of a proxy
      // that has no listener.
      zwlr_foreign_toplevel_manager_v1_add_listener(self->manager_.get(), &kManagerListener, self);
    }
    // Version 4 is the first whose windows can be destroyed.
    if (std::strcmp(interface, org_kde_plasma_window_management_interface.name) == 0 &&
        version >= 4) {
      // The cap of 16 serves the same end as the 3 above.
      self->plasma_.reset(static_cast<org_kde_plasma_window_management*>(wl_registry_bind(
          registry, name, &org_kde_plasma_window_management_interface, std::min(version, 16u))));
      org_kde_plasma_window_management_add_listener(self->plasma_.get(), &kPlasmaListener, self);
    }
    // KWin's own protocol, which it offers to every client, says who withholds the list.
    if (std::strcmp(interface, "org_kde_plasma_shell") == 0) self->kwin_ = true;
  }
  // A global withdrawn later changes nothing here, but libwayland needs a function for each event
  // it delivers.
  static void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

  static void onToplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                         zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WaylandFullscreenRule*>(data);
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->rule = self;
    toplevel->handle.reset(handle);
    // The handle's title, state and done follow this event, so the listener must be in place
    // before returning. The raw pointer stays valid through the move below, which moves the
    // unique_ptr and not the struct.
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, toplevel.get());
    self->toplevels_.push_back(std::move(toplevel));
  }
  static void onFinished(void* data, zwlr_foreign_toplevel_manager_v1*) {
    // Lets go of the manager alone. Toplevels already listed keep their own handles until each is
    // closed.
    static_cast<WaylandFullscreenRule*>(data)->manager_.reset();
  }

  static void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    // Names are stored at once, without waiting for done, because they do not decide whether the
    // saver is held back.
    static_cast<Toplevel*>(data)->title = title;
  }
  static void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* appId) {
    static_cast<Toplevel*>(data)->appId = appId;
  }
  // Serves both output events, enter and leave, as the table below shows.
  static void onOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    auto* toplevel = static_cast<Toplevel*>(data);
    // The array names just the states that hold, so one that is missing has ended. Without this
    // reset a window that left fullscreen would keep the flag.
    toplevel->pendingActivated = toplevel->pendingFullscreen = false;
    const auto* state = static_cast<const std::uint32_t*>(states->data);
    // The size is in bytes: an array of 8 bytes holds two states.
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
    // Asked before the flags are copied. done closes a group of events, so activated and
    // fullscreen change together and no half-updated pair is seen.
    const bool was = !toplevel->rule->fullscreen().empty();
    toplevel->activated = toplevel->pendingActivated;
    toplevel->fullscreen = toplevel->pendingFullscreen;
    toplevel->rule->changed(was);
  }
  static void onClosed(void* data, zwlr_foreign_toplevel_handle_v1*) {
    auto* toplevel = static_cast<Toplevel*>(data);
    // Frees `toplevel`, so this has to be the last use of it.
    toplevel->rule->remove(toplevel);
  }
  static void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

  // KDE's list: a window per id (by uuid from version 13), its state flags sent whole at each
  // change.
  void addPlasmaWindow(org_kde_plasma_window* window) {
    // Shared by the announcements by id and by uuid. The new entry has both flags off, so it holds
    // nothing back until its first state arrives.
    auto toplevel = std::make_unique<Toplevel>();
    toplevel->rule = this;
    toplevel->window.reset(window);
    org_kde_plasma_window_add_listener(window, &kPlasmaWindowListener, toplevel.get());
    toplevels_.push_back(std::move(toplevel));
  }
  static void onPlasmaWindow(void* data, org_kde_plasma_window_management* manager,
                             std::uint32_t id) {
    static_cast<WaylandFullscreenRule*>(data)->addPlasmaWindow(
        org_kde_plasma_window_management_get_window(manager, id));
  }
  static void onPlasmaWindowUuid(void* data, org_kde_plasma_window_management* manager,
                                 std::uint32_t, const char* uuid) {
    static_cast<WaylandFullscreenRule*>(data)->addPlasmaWindow(
        org_kde_plasma_window_management_get_window_by_uuid(manager, uuid));
  }
  // These events do not matter here, yet they need handlers: libwayland aborts the program on an
  // event whose listener entry is null.
  static void onShowDesktop(void*, org_kde_plasma_window_management*, std::uint32_t) {}
  static void onStackingOrder(void*, org_kde_plasma_window_management*, wl_array*) {}
  static void onStackingOrderUuid(void*, org_kde_plasma_window_management*, const char*) {}

  static void onPlasmaTitle(void* data, org_kde_plasma_window*, const char* title) {
    static_cast<Toplevel*>(data)->title = title;
  }
  static void onPlasmaAppId(void* data, org_kde_plasma_window*, const char* appId) {
    static_cast<Toplevel*>(data)->appId = appId;
  }
  // There is no done in this protocol, so each state event takes effect at once. If the flags held
  // active and fullscreen and the next ones lack active, `was` is true, the answer is now empty,
  // and released_ runs.
  static void onPlasmaState(void* data, org_kde_plasma_window*, std::uint32_t flags) {
    auto* toplevel = static_cast<Toplevel*>(data);
    const bool was = !toplevel->rule->fullscreen().empty();
    toplevel->activated = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
    toplevel->fullscreen = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_FULLSCREEN) != 0;
    toplevel->rule->changed(was);
  }
  static void onPlasmaUnmapped(void* data, org_kde_plasma_window*) {
    auto* toplevel = static_cast<Toplevel*>(data);
    // As in onClosed, the entry is gone after this call.
    toplevel->rule->remove(toplevel);
  }
  // Empty handlers, one for each signature, so that several events can share one: the icon and
  // initial_state events both use onPlasmaNothing.
  static void onPlasmaNothing(void*, org_kde_plasma_window*) {}
  static void onPlasmaNumber(void*, org_kde_plasma_window*, std::uint32_t) {}
  static void onPlasmaDesktop(void*, org_kde_plasma_window*, std::int32_t) {}
  static void onPlasmaText(void*, org_kde_plasma_window*, const char*) {}
  static void onPlasmaParent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
  static void onPlasmaGeometry(void*, org_kde_plasma_window*, std::int32_t, std::int32_t,
                               std::uint32_t, std::uint32_t) {}
  static void onPlasmaMenu(void*, org_kde_plasma_window*, const char*, const char*) {}

  static constexpr wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};
  // Filled by position, so the order must be that of the protocol's events.
  static constexpr org_kde_plasma_window_management_listener kPlasmaListener{
      onShowDesktop, onPlasmaWindow, onStackingOrder, onStackingOrderUuid, onPlasmaWindowUuid};
  static constexpr org_kde_plasma_window_listener kPlasmaWindowListener{
      .title_changed = onPlasmaTitle,
      .app_id_changed = onPlasmaAppId,
      .state_changed = onPlasmaState,
      .virtual_desktop_changed = onPlasmaDesktop,
      .themed_icon_name_changed = onPlasmaText,
      .unmapped = onPlasmaUnmapped,
      .initial_state = onPlasmaNothing,
      .parent_window = onPlasmaParent,
      .geometry = onPlasmaGeometry,
      .icon_changed = onPlasmaNothing,
      .pid_changed = onPlasmaNumber,
      .virtual_desktop_entered = onPlasmaText,
      .virtual_desktop_left = onPlasmaText,
      .application_menu = onPlasmaMenu,
      .activity_entered = onPlasmaText,
      .activity_left = onPlasmaText,
      .resource_name_changed = onPlasmaText,
  };
  static constexpr zwlr_foreign_toplevel_manager_v1_listener kManagerListener{onToplevel,
                                                                              onFinished};
  // By position too; the two onOutput entries are output enter and output leave.
  static constexpr zwlr_foreign_toplevel_handle_v1_listener kToplevelListener{
      onTitle, onAppId, onOutput, onOutput, onState, onDone, onClosed, onParent};

  std::function<void()> released_;
  // Freed in the reverse order: the watch first, then the proxies, the connection last (its
  // handle flushes their destruction before it closes).
  WaylandDisplayHandle display_;
  WaylandRegistryHandle registry_;
  Handle<zwlr_foreign_toplevel_manager_v1, zwlr_foreign_toplevel_manager_v1_destroy> manager_;
  Handle<org_kde_plasma_window_management, org_kde_plasma_window_management_destroy> plasma_;
  // Serves only to pick the message in open() when no list was offered.
  bool kwin_ = false;
  std::vector<std::unique_ptr<Toplevel>> toplevels_;
  WaylandWatch watch_;
};

}  // namespace

std::unique_ptr<FullscreenRule> openWaylandFullscreenRule(std::function<void()> released,
                                                          std::string* why) {
  // On the heap before open() hands out its address; when open() fails, the rule and whatever it
  // had connected are freed here.
  auto rule = std::make_unique<WaylandFullscreenRule>(std::move(released));
  if (!rule->open(why)) return nullptr;
  return rule;
}

// The session type is settled by the environment alone. When Wayland's rule cannot be opened X11's
// is not tried, and `why` carries Wayland's reason.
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
