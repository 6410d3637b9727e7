// wlroots compositors: a transparent 1x1 layer-shell surface on the overlay layer in each corner,
// on a connection of its own, whose pointer enter and leave say where the pointer is. The
// surfaces take no keyboard and reserve no room; desktops without zwlr_layer_shell_v1 (GNOME)
// cannot have them.
#include "hosts/idle/CornerRule.h"

#ifdef QUORVANE_HAVE_LAYER_SHELL
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "hosts/idle/WaylandConnection.h"
#include "platform/Handle.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"

namespace quorvane::idle {
namespace {

using SurfaceHandle = Handle<wl_surface, wl_surface_destroy>;
using LayerSurfaceHandle = Handle<zwlr_layer_surface_v1, zwlr_layer_surface_v1_destroy>;

class WaylandCornerRule;

// Each one lives behind a unique_ptr, so the address handed to the layer listener stays valid
// while the vector grows. `layer` is declared after `surface` and so is destroyed before it: the
// role object goes first, then the surface it was given to.
struct CornerSurface {
  WaylandCornerRule* rule = nullptr;
  std::size_t index = 0;
  SurfaceHandle surface;
  LayerSurfaceHandle layer;
};

// The listeners keep no pointer position of their own: an enter or leave is turned into a corner's
// index and passed to entered() or left(), and the base class does the timing and decides what it
// means.
class WaylandCornerRule final : public CornerRule {
 public:
  using CornerRule::CornerRule;

  // Runs once, right after construction; `why` must not be null. After a false return the object
  // is only fit to be destroyed, and its handles then free whatever had been bound.
  bool open(std::string* why) {
    if (!connectWayland(display_, registry_, &kRegistryListener, this, why)) return false;
    if (!shell_) {
      *why = "the Wayland compositor has no overlay surfaces for them (zwlr_layer_shell_v1)";
      return false;
    }
    if (!compositor_ || !shm_ || !seat_) {
      *why = "the Wayland compositor lacks wl_compositor, wl_shm or wl_seat";
      return false;
    }
    if (!makeBuffer()) {
      *why = "no shared memory for the corner surfaces";
      return false;
    }
    // The buffer has to exist by now: onConfigure attaches it, and the round trip below may
    // already run that handler.
    for (std::size_t i = 0; i < corners().size(); ++i) addSurface(i);
    wl_display_roundtrip(display_.get());  // the seat's pointer, the surfaces configured
    watch_.start(display_.get());
    // The handlers run by the round trip queue requests of their own (the pointer, the acks, the
    // buffer commits); this sends them now instead of leaving them in the client's buffer.
    wl_display_flush(display_.get());
    return true;
  }

  std::string name() const override { return "zwlr_layer_shell_v1 overlay surfaces (Wayland)"; }

 private:
  // onRested calls this before it trusts its timer. A leave dispatched here resets the rest timer
  // and clears the corner; a leave followed by an enter starts a new rest, which onRested sees as
  // a timer running again.
  void catchUp() override {
    wl_display* display = display_.get();
    if (!watch_.watching()) return;
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    // A successful prepare_read must be paired with either a read or a cancel. The zero timeout
    // makes poll only look, so with nothing sent the read is cancelled and the loop is not held
    // up.
    pollfd ready{wl_display_get_fd(display), POLLIN, 0};
    if (poll(&ready, 1, 0) == 1) {
      wl_display_read_events(display);
    } else {
      wl_display_cancel_read(display);
    }
    wl_display_dispatch_pending(display);
  }

  // One transparent pixel, shared by every corner.
  bool makeBuffer() {
    // ftruncate fills the new file with zeros, and a zero ARGB8888 pixel has alpha 0, so nothing
    // needs to be mapped or drawn. The size is 1 x 1 pixel at 4 bytes, which is also the stride.
    const int fd = memfd_create("quorvane-corner", MFD_CLOEXEC);
    if (fd < 0) return false;
    if (ftruncate(fd, 4) != 0) {
      close(fd);
      return false;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm_.get(), fd, 4);
    buffer_.reset(wl_shm_pool_create_buffer(pool, 0, 1, 1, 4, WL_SHM_FORMAT_ARGB8888));
    // The buffer keeps the pool's memory alive on the compositor's side, and libwayland duplicated
    // the descriptor when the request was queued, so both can go here.
    wl_shm_pool_destroy(pool);
    close(fd);
    return true;
  }

  void addSurface(std::size_t index) {
    auto corner = std::make_unique<CornerSurface>();
    corner->rule = this;
    corner->index = index;
    corner->surface.reset(wl_compositor_create_surface(compositor_.get()));
    // The null output leaves the choice of screen to the compositor.
    corner->layer.reset(zwlr_layer_shell_v1_get_layer_surface(
        shell_.get(), corner->surface.get(), nullptr, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
        "quorvane-corner"));
    // Two anchors that meet pin the surface to a corner: BottomRight sets both flags and gives
    // RIGHT | BOTTOM, TopLeft sets neither and gives LEFT | TOP.
    const Corner where = corners()[index].corner;
    const bool right = where == Corner::TopRight || where == Corner::BottomRight;
    const bool bottom = where == Corner::BottomLeft || where == Corner::BottomRight;
    zwlr_layer_surface_v1_set_anchor(
        corner->layer.get(),
        (right ? ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT : ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT) |
            (bottom ? ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM : ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP));
    zwlr_layer_surface_v1_set_size(corner->layer.get(), 1, 1);
    // In the very corner, whatever room panels reserve.
    zwlr_layer_surface_v1_set_exclusive_zone(corner->layer.get(), -1);
    zwlr_layer_surface_v1_add_listener(corner->layer.get(), &kLayerListener, corner.get());
    // This first commit carries no buffer on purpose: layer-shell answers it with a configure, and
    // attaching a buffer before that is a protocol error.
    wl_surface_commit(corner->surface.get());
    surfaces_.push_back(std::move(corner));
  }

  // A surface that is not ours gives corners().size(), one past the last index, which entered()
  // and left() ignore.
  std::size_t indexOf(wl_surface* surface) const {
    for (const auto& corner : surfaces_)
      if (corner->surface.get() == surface) return corner->index;
    return corners().size();
  }

  static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t) {
    auto* self = static_cast<WaylandCornerRule*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
      self->compositor_.reset(static_cast<wl_compositor*>(
          wl_registry_bind(registry, name, &wl_compositor_interface, 1)));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
      self->shm_.reset(
          static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1)));
    } else if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
      self->shell_.reset(static_cast<zwlr_layer_shell_v1*>(
          wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1)));
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
      // Version 1: the pointer events it has are the ones listened to.
      self->seat_.reset(
          static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1)));
      // Added within the bind's own handler, so the capabilities the seat sends on binding find a
      // listener.
      wl_seat_add_listener(self->seat_.get(), &kSeatListener, self);
    }
  }
  static void onGlobalRemove(void*, wl_registry*, std::uint32_t) {}

  // Comes again whenever the seat's devices change. The check for an existing pointer keeps a
  // repeat from making a second one, which would report each crossing twice.
  static void onCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* self = static_cast<WaylandCornerRule*>(data);
    const bool has = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
    if (has && !self->pointer_) {
      self->pointer_.reset(wl_seat_get_pointer(seat));
      wl_pointer_add_listener(self->pointer_.get(), &kPointerListener, self);
    } else if (!has) {
      self->pointer_.reset();
    }
  }

  static void onEnter(void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t,
                      wl_fixed_t) {
    auto* self = static_cast<WaylandCornerRule*>(data);
    self->entered(self->indexOf(surface));
  }
  static void onLeave(void* data, wl_pointer*, std::uint32_t, wl_surface* surface) {
    auto* self = static_cast<WaylandCornerRule*>(data);
    self->left(self->indexOf(surface));
  }
  // Motion, button and axis belong to version 1 and do arrive; libwayland aborts on an event whose
  // handler is null, so they need empty ones.
  static void onMotion(void*, wl_pointer*, std::uint32_t, wl_fixed_t, wl_fixed_t) {}
  static void onButton(void*, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t,
                       std::uint32_t) {}
  static void onAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}

  // May come more than once; each is acknowledged before the commit that answers it. The proposed
  // size is ignored, as the surface stays 1x1. Sharing one buffer works because its pixel is never
  // rewritten.
  static void onConfigure(void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial,
                          std::uint32_t, std::uint32_t) {
    auto* corner = static_cast<CornerSurface*>(data);
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    wl_surface_attach(corner->surface.get(), corner->rule->buffer_.get(), 0, 0);
    wl_surface_damage(corner->surface.get(), 0, 0, 1, 1);
    wl_surface_commit(corner->surface.get());
  }
  // The compositor took the surface away (its output went): the corner is gone with it.
  static void onClosed(void* data, zwlr_layer_surface_v1*) {
    auto* corner = static_cast<CornerSurface*>(data);
    // Does nothing if the pointer was elsewhere. If it was in a `never` corner, the hold ends as
    // with an ordinary leave.
    corner->rule->left(corner->index);
  }

  // libwayland keeps the pointer to a listener table, not a copy, so the tables are static and
  // outlive the proxies.
  static constexpr wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};
  static constexpr wl_seat_listener kSeatListener{onCapabilities, nullptr};
  static constexpr wl_pointer_listener kPointerListener{
      onEnter, onLeave, onMotion, onButton, onAxis,
      // Later versions' events: never sent to a version 1 seat.
      nullptr, nullptr, nullptr, nullptr, nullptr};
  static constexpr zwlr_layer_surface_v1_listener kLayerListener{onConfigure, onClosed};

  // Freed in the reverse order: the watch first, then the proxies, the connection last (its
  // handle flushes their destruction before it closes).
  WaylandDisplayHandle display_;
  WaylandRegistryHandle registry_;
  Handle<wl_compositor, wl_compositor_destroy> compositor_;
  Handle<wl_shm, wl_shm_destroy> shm_;
  Handle<zwlr_layer_shell_v1, zwlr_layer_shell_v1_destroy> shell_;
  Handle<wl_seat, wl_seat_destroy> seat_;
  Handle<wl_pointer, wl_pointer_destroy> pointer_;
  Handle<wl_buffer, wl_buffer_destroy> buffer_;
  std::vector<std::unique_ptr<CornerSurface>> surfaces_;
  WaylandWatch watch_;
};

}  // namespace

std::unique_ptr<CornerRule> openWaylandCornerRule(std::vector<HotCorner> corners,
                                                  CornerEvents events, std::string* why) {
  auto rule = std::make_unique<WaylandCornerRule>(std::move(corners), std::move(events));
  if (!rule->open(why)) return nullptr;
  return rule;
}

}  // namespace quorvane::idle

#else

namespace quorvane::idle {

// Same signature as the real one, so chooseCornerRule links in either build and reports the reason
// like any other failure.
std::unique_ptr<CornerRule> openWaylandCornerRule(std::vector<HotCorner>, CornerEvents,
                                                  std::string* why) {
  *why = "this build has no Wayland layer-shell surfaces";
  return nullptr;
}

}  // namespace quorvane::idle
#endif
