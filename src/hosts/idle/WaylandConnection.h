// The idle mode's own connections to the session's compositor (the idle source's, the display
// power's, the fullscreen rule's), each with its registry read once.
#pragma once

#include <glib.h>
#include <wayland-client.h>

#include <string>

#include "platform/Handle.h"

namespace quorvane::idle {

using WaylandDisplayHandle = Handle<wl_display, wl_display_disconnect>;
using WaylandRegistryHandle = Handle<wl_registry, wl_registry_destroy>;

// Connects and reads the globals through `listener`: false, with why, when there is no
// compositor. Not libwayland's default of wayland-0: an X11 session has no compositor of its own.
inline bool connectWayland(WaylandDisplayHandle& display, WaylandRegistryHandle& registry,
                           const wl_registry_listener* listener, void* data, std::string* why) {
  if (g_getenv("WAYLAND_DISPLAY") == nullptr && g_getenv("WAYLAND_SOCKET") == nullptr) {
    *why = "no Wayland compositor (WAYLAND_DISPLAY is not set)";
    return false;
  }
  display.reset(wl_display_connect(nullptr));
  if (!display) {
    *why = "no Wayland compositor to connect to";
    return false;
  }
  registry.reset(wl_display_get_registry(display.get()));
  wl_registry_add_listener(registry.get(), listener, data);
  if (wl_display_roundtrip(display.get()) < 0) {
    *why = "the Wayland compositor closed the connection";
    return false;
  }
  return true;
}

}  // namespace quorvane::idle
