// The idle mode's own connections to the session's compositor (the idle source's, the display
// power's, the fullscreen and corner rules'), each with its registry read once.
#pragma once

#include <glib.h>
#include <wayland-client.h>

#include <string>

#include "hosts/idle/SourceId.h"
#include "platform/Handle.h"

namespace quorvane::idle {

// The requests of the proxies freed before it (members declared after it) go out before the
// connection closes, so the compositor takes their surfaces and objects down at once.
inline void flushAndDisconnect(wl_display* display) {
  wl_display_flush(display);
  wl_display_disconnect(display);
}

using WaylandDisplayHandle = Handle<wl_display, flushAndDisconnect>;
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

// Dispatches a rule's connection from the default main context until the compositor goes; the
// compositor going is the idle source's to report, so here it only ends the watch.
class WaylandWatch {
 public:
  void start(wl_display* display) {
    display_ = display;
    id_ = g_unix_fd_add(wl_display_get_fd(display),
                        static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onReadable, this);
  }
  void stop() { id_.reset(); }
  bool watching() const { return static_cast<bool>(id_); }

 private:
  static gboolean onReadable(gint, GIOCondition condition, gpointer data) {
    auto* self = static_cast<WaylandWatch*>(data);
    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0 || wl_display_dispatch(self->display_) < 0) {
      self->id_.release();
      return G_SOURCE_REMOVE;
    }
    // What the events' handlers asked for goes out now.
    wl_display_flush(self->display_);
    return G_SOURCE_CONTINUE;
  }

  wl_display* display_ = nullptr;
  SourceId id_;
};

}  // namespace quorvane::idle
