// A client that shows a small window and holds zwp_idle_inhibitor_v1 on it until killed, as a
// video player does; prints "ready" once the window is up with its inhibitor.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// Shared by the listeners through their data pointer. A global that isn't announced leaves its
// pointer null, which main checks before using any of them.
struct Globals {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  zwp_idle_inhibit_manager_v1* inhibits = nullptr;
  bool configured = false;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
  auto* g = static_cast<Globals*>(data);
  // Binding version 1 keeps the compositor to version 1 events, which is why kToplevel needs just
  // configure and close.
  auto bind = [&](const wl_interface* type) { return wl_registry_bind(registry, name, type, 1); };
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    g->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    g->shm = static_cast<wl_shm*>(bind(&wl_shm_interface));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    g->shell = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface));
  } else if (std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0) {
    g->inhibits =
        static_cast<zwp_idle_inhibit_manager_v1*>(bind(&zwp_idle_inhibit_manager_v1_interface));
  }
}
// Empty, but it has to exist: libwayland aborts when an event arrives for a null listener entry.
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {global, globalRemove};

// A compositor may treat a client that leaves pings unanswered as hung.
void ping(void*, xdg_wm_base* shell, std::uint32_t serial) {
  xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener kShell = {ping};

// xdg-shell wants the configure acknowledged before the commit that attaches the first buffer; the
// flag lets main go on to that commit.
void surfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  static_cast<Globals*>(data)->configured = true;
}
const xdg_surface_listener kSurface = {surfaceConfigure};

// The suggested size is ignored, as the window stays 64 by 64, and so is a close request, as the
// window must stay until the process is killed.
void toplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {}
void toplevelClose(void*, xdg_toplevel*) {}
const xdg_toplevel_listener kToplevel = {toplevelConfigure, toplevelClose};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 1;
  Globals g;
  wl_registry_add_listener(wl_display_get_registry(display), &kRegistry, &g);
  // The globals are announced ahead of the roundtrip's reply, so g is filled in when this returns.
  wl_display_roundtrip(display);
  if (g.compositor == nullptr || g.shm == nullptr || g.shell == nullptr || g.inhibits == nullptr) {
    std::fprintf(stderr, "inhibitor: the compositor lacks a global this needs\n");
    return 1;
  }
  xdg_wm_base_add_listener(g.shell, &kShell, nullptr);
  wl_surface* surface = wl_compositor_create_surface(g.compositor);
  xdg_surface* shellSurface = xdg_wm_base_get_xdg_surface(g.shell, surface);
  xdg_surface_add_listener(shellSurface, &kSurface, &g);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(shellSurface);
  xdg_toplevel_add_listener(toplevel, &kToplevel, nullptr);
  xdg_toplevel_set_title(toplevel, "inhibitor");
  // This first commit carries no buffer: it asks for the initial configure, and attaching pixels
  // before that is a protocol error.
  wl_surface_commit(surface);
  while (!g.configured && wl_display_dispatch(display) >= 0) {
  }
  constexpr int kSize = 64;
  // 64 * 64 * 4 = 16384 bytes. ftruncate fills them with zeros, which XRGB8888 shows as black, so
  // nothing needs drawing.
  const int fd = memfd_create("pixels", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, kSize * kSize * 4) != 0) return 1;
  wl_shm_pool* pool = wl_shm_create_pool(g.shm, fd, kSize * kSize * 4);
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, kSize, kSize, kSize * 4, WL_SHM_FORMAT_XRGB8888);
  // Created before the commit that maps the window, so the window never appears without it. The
  // proxy isn't kept, since the inhibitor lasts as long as the connection.
  zwp_idle_inhibit_manager_v1_create_inhibitor(g.inhibits, surface);
  wl_surface_attach(surface, buffer, 0, 0);
  wl_surface_commit(surface);
  // Waits until the compositor has handled the requests; a protocol error among them gives a
  // negative result, and "ready" is not printed.
  if (wl_display_roundtrip(display) < 0) return 1;
  std::printf("ready\n");
  // Stdout to a pipe is fully buffered, so without the flush a waiting reader would not see the
  // line while the loop below blocks.
  std::fflush(stdout);
  // Keeps the connection open and pings answered until the process is killed or the connection
  // fails.
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
