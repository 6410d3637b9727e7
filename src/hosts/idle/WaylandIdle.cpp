// The compositor's idle protocol: ext-idle-notify-v1 where it is offered, else KDE's
// org_kde_kwin_idle (sway 1.7 offers only this one). Either gives one notification object that
// says "idle" after the timeout and "resumed" at the next input, again and again.
#include <glib-unix.h>
#include <glib.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

#include "ext-idle-notify-v1-client-protocol.h"
#include "hosts/idle/IdleSource.h"
#include "hosts/idle/SourceId.h"
#include "hosts/idle/WaylandConnection.h"
#include "idle-client-protocol.h"
#include "platform/Handle.h"

namespace quorvane::idle {
namespace {

// Call open() first, which connects and binds the globals, then start(), which creates the
// notification and puts the connection's descriptor into the main context. From there onReadable
// dispatches the compositor's events to the static listeners, which pass them on to the IdleEvents
// given to start(). Both protocols end in the same idle() and active() calls.
class WaylandIdle final : public IdleSource {
 public:
  // The roundtrip in connectWayland has run global() for the globals offered, so the members
  // tested here are filled in by then. A seat and either one of the two protocols are enough.
  bool open(std::string* why) {
    if (!connectWayland(display_, registry_, &kRegistryListener, this, why)) return false;
    if (!seat_ || (!extNotifier_ && !kdeIdle_)) {
      *why = !seat_ ? "the Wayland compositor has no seat"
                    : "the Wayland compositor offers no idle protocol "
                      "(ext_idle_notifier_v1, org_kde_kwin_idle)";
      return false;
    }
    return true;
  }

  // Tells the protocols apart only after open() has succeeded; before that it would name KDE's.
  std::string name() const override {
    return extNotifier_ ? "ext_idle_notifier_v1 (Wayland)" : "org_kde_kwin_idle (Wayland)";
  }

  // `events` is kept as a pointer and must outlive this source's use of it. When both protocols
  // were bound, only the ext one is asked for a notification.
  bool start(std::uint32_t timeoutMs, IdleEvents& events, std::string* why) override {
    events_ = &events;
    if (extNotifier_) {
      extNotification_.reset(
          ext_idle_notifier_v1_get_idle_notification(extNotifier_.get(), timeoutMs, seat_.get()));
      ext_idle_notification_v1_add_listener(extNotification_.get(), &kExtListener, this);
    } else {
      // The two requests take the seat and the timeout in opposite order.
      kdeTimeout_.reset(org_kde_kwin_idle_get_idle_timeout(kdeIdle_.get(), seat_.get(), timeoutMs));
      org_kde_kwin_idle_timeout_add_listener(kdeTimeout_.get(), &kKdeListener, this);
    }
    // Requests wait in a client-side buffer, and the watch below only reads, so without this flush
    // the compositor might not learn of the timeout.
    if (wl_display_flush(display_.get()) < 0) {
      *why = std::string("cannot talk to the Wayland compositor: ") + std::strerror(errno);
      return false;
    }
    watch_ =
        g_unix_fd_add(wl_display_get_fd(display_.get()),
                      static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, this);
    return true;
  }

 private:
  static gboolean onReadable(gint, GIOCondition condition, gpointer data) {
    auto* self = static_cast<WaylandIdle*>(data);
    // Read what came (HUP may follow the compositor's last events), then see if it is gone.
    const bool readable = (condition & G_IO_IN) != 0;
    // With IN and HUP together the events are dispatched first, and a dead connection shows in a
    // failed dispatch or flush; HUP or ERR without IN means gone at once. Dispatch is called only
    // when there is something to read, as it would otherwise block the main loop. The flush sends
    // what the handlers queued.
    if ((readable && wl_display_dispatch(self->display_.get()) < 0) ||
        (!readable && (condition & (G_IO_HUP | G_IO_ERR)) != 0) ||
        wl_display_flush(self->display_.get()) < 0) {
      // The id is dropped before vanished(), because the return value ends the source, and nothing
      // of `self` is used after that call.
      self->watch_.release();
      self->events_->vanished("the Wayland compositor is gone");
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  static void global(void* data, wl_registry* registry, std::uint32_t id, const char* interface,
                     std::uint32_t) {
    auto* self = static_cast<WaylandIdle*>(data);
    // Binds version 1 of each interface, the lowest there is, so no offered version is too old.
    auto bind = [&](const wl_interface* type) { return wl_registry_bind(registry, id, type, 1); };
    // The first seat announced is kept; input on further seats does not count here.
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      self->seat_.reset(static_cast<wl_seat*>(bind(&wl_seat_interface)));
    } else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0) {
      self->extNotifier_.reset(
          static_cast<ext_idle_notifier_v1*>(bind(&ext_idle_notifier_v1_interface)));
    } else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0) {
      self->kdeIdle_.reset(static_cast<org_kde_kwin_idle*>(bind(&org_kde_kwin_idle_interface)));
    }
  }
  // Has nothing to do but must exist: libwayland aborts on an event whose listener entry is null.
  static void globalRemove(void*, wl_registry*, std::uint32_t) {}
  static void idled(void* data, ext_idle_notification_v1*) {
    static_cast<WaylandIdle*>(data)->events_->idle();
  }
  static void resumed(void* data, ext_idle_notification_v1*) {
    static_cast<WaylandIdle*>(data)->events_->active();
  }
  static void kdeIdle(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<WaylandIdle*>(data)->events_->idle();
  }
  static void kdeResumed(void* data, org_kde_kwin_idle_timeout*) {
    static_cast<WaylandIdle*>(data)->events_->active();
  }

  static constexpr wl_registry_listener kRegistryListener = {global, globalRemove};
  // The entries stand in the order of the protocol's events, idled then resumed. Both have the
  // same signature, so swapping them would still compile.
  static constexpr ext_idle_notification_v1_listener kExtListener = {idled, resumed};
  static constexpr org_kde_kwin_idle_timeout_listener kKdeListener = {kdeIdle, kdeResumed};

  // Freed in the reverse order: the watch first, the connection last.
  WaylandDisplayHandle display_;
  WaylandRegistryHandle registry_;
  Handle<wl_seat, wl_seat_destroy> seat_;
  Handle<org_kde_kwin_idle, org_kde_kwin_idle_destroy> kdeIdle_;
  Handle<ext_idle_notifier_v1, ext_idle_notifier_v1_destroy> extNotifier_;
  // KDE's timeout is freed with its release request, which tells the compositor to drop it too;
  // the generated _destroy would free only the client's side.
  Handle<org_kde_kwin_idle_timeout, org_kde_kwin_idle_timeout_release> kdeTimeout_;
  Handle<ext_idle_notification_v1, ext_idle_notification_v1_destroy> extNotification_;
  // Not owned, and null until start(). The notifications are created there too, after it is set,
  // so no listener finds it null.
  IdleEvents* events_ = nullptr;
  SourceId watch_;
};

}  // namespace

// Returns a source that is connected but not started. On failure it returns null with the reason
// in `why`, and the half-open source closes its connection as it goes.
std::unique_ptr<IdleSource> openWaylandIdle(std::string* why) {
  auto source = std::make_unique<WaylandIdle>();
  if (!source->open(why)) return nullptr;
  return source;
}

}  // namespace quorvane::idle
