// Wayland proxies held as Handle<>s: Proxy<wl_surface> frees with wl_surface_destroy. The
// generated destroy functions are static inline, so they are reached through one function
// template of our own, which keeps the handle types the same in every file that uses them.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <memory>

#include "fractional-scale-v1-client-protocol.h"
#include "platform/Handle.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace quorvane::wayland {

template <class T>
void destroyProxy(T* proxy);

#define QUORVANE_WAYLAND_DESTROY(type)           \
  template <>                                    \
  inline void destroyProxy<type>(type * proxy) { \
    type##_destroy(proxy);                       \
  }

QUORVANE_WAYLAND_DESTROY(wl_registry)
QUORVANE_WAYLAND_DESTROY(wl_compositor)
QUORVANE_WAYLAND_DESTROY(wl_shm)
QUORVANE_WAYLAND_DESTROY(wl_shm_pool)
QUORVANE_WAYLAND_DESTROY(wl_buffer)
QUORVANE_WAYLAND_DESTROY(wl_seat)
QUORVANE_WAYLAND_DESTROY(wl_keyboard)
QUORVANE_WAYLAND_DESTROY(wl_pointer)
QUORVANE_WAYLAND_DESTROY(wl_surface)
QUORVANE_WAYLAND_DESTROY(wl_callback)
QUORVANE_WAYLAND_DESTROY(xdg_wm_base)
QUORVANE_WAYLAND_DESTROY(xdg_surface)
QUORVANE_WAYLAND_DESTROY(xdg_toplevel)
QUORVANE_WAYLAND_DESTROY(zwlr_layer_shell_v1)
QUORVANE_WAYLAND_DESTROY(zwlr_layer_surface_v1)
QUORVANE_WAYLAND_DESTROY(wp_viewporter)
QUORVANE_WAYLAND_DESTROY(wp_viewport)
QUORVANE_WAYLAND_DESTROY(wp_fractional_scale_manager_v1)
QUORVANE_WAYLAND_DESTROY(wp_fractional_scale_v1)

#undef QUORVANE_WAYLAND_DESTROY

template <class T>
using Proxy = Handle<T, destroyProxy<T>>;

// A proxy whose interface has a `release` request from some version on: released where the
// bound version has it, so that the compositor frees its side too (a destroy alone sends
// nothing); else only destroyed on our side.
template <class T>
struct Release {
  std::uint32_t version = 0;
  void operator()(T* proxy) const noexcept;
};

#define QUORVANE_WAYLAND_RELEASE(type, since)                         \
  template <>                                                         \
  inline void Release<type>::operator()(type* proxy) const noexcept { \
    if (proxy == nullptr) return;                                     \
    if (version >= (since)) {                                         \
      type##_release(proxy);                                          \
    } else {                                                          \
      type##_destroy(proxy);                                          \
    }                                                                 \
  }

QUORVANE_WAYLAND_RELEASE(wl_output, WL_OUTPUT_RELEASE_SINCE_VERSION)
QUORVANE_WAYLAND_RELEASE(wl_seat, WL_SEAT_RELEASE_SINCE_VERSION)
QUORVANE_WAYLAND_RELEASE(wl_keyboard, WL_KEYBOARD_RELEASE_SINCE_VERSION)
QUORVANE_WAYLAND_RELEASE(wl_pointer, WL_POINTER_RELEASE_SINCE_VERSION)

#undef QUORVANE_WAYLAND_RELEASE

template <class T>
using Released = std::unique_ptr<T, Release<T>>;

}  // namespace quorvane::wayland
