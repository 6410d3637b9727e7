// A client that shows how a compositor reads damage on a surface whose buffer is scaled: a
// fullscreen toplevel at the compositor's preferred (fractional) scale, its buffer shown through
// a viewport (or a buffer scale when the scale is whole). It paints the buffer black, then one
// frame at a time in a buffer that holds the whole picture, damaging only that frame's strips,
// the way the saver does:
//   damage_probe buffer|surface|planned[+source][+reuse][+unaligned] FRAME ...
// where a FRAME is X,Y,W,H[,RRGGBB] strips joined by '+'. `buffer` sends wl_surface.damage_buffer
// with each strip; `surface` sends wl_surface.damage with it in surface coordinates, rounded
// outward; `+source` after either also sets the viewport's source to the whole buffer; `planned`
// sends what damageRequests() makes of the frame's strips for a compositor that reads damage at
// its output's scale, and `+unaligned` leaves out its compositor's scale (so no edge is moved to
// a whole pixel). Each frame has a new buffer, or with `+reuse` one of two taken in turn. Prints
// "size W H scale S" once it knows its buffer and "done" when the compositor has taken the last
// frame; then waits to be killed.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fractional-scale-v1-client-protocol.h"
#include "hosts/wayland/DamageRegions.h"
#include "viewporter-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace {

// One strip to paint, in buffer pixels, not surface units. `colour` is copied unchanged into an
// XRGB8888 pixel, so 00ff00 on the command line gives green.
struct Strip {
  int x, y, width, height;
  std::uint32_t colour;
};

// What the compositor has told the probe. Each listener gets a pointer to this one object as
// `data` and only stores into it; main() reads the fields after a roundtrip or dispatch has run
// the listeners. A global that was not announced stays null.
struct Client {
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* shell = nullptr;
  wp_viewporter* viewporter = nullptr;
  wp_fractional_scale_manager_v1* fractional = nullptr;
  // The scale in 120ths, as the fractional scale protocol sends it: 180 means 1.5. 0 means no
  // scale was announced, and main() then takes 1.0.
  std::uint32_t preferred120 = 0;
  // The whole-number scale from wl_output, used only to fill the `planned` target. With several
  // outputs the last event received wins.
  std::int32_t outputScale = 1;
  int width = 0, height = 0;
  bool configured = false;
  bool frameDone = false;
};

// The empty handlers must exist: libwayland aborts when an event arrives whose listener entry is
// null.
void outputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    std::int32_t, const char*, const char*, std::int32_t) {}
void outputMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void outputDone(void*, wl_output*) {}
void outputScale(void* data, wl_output*, std::int32_t scale) {
  static_cast<Client*>(data)->outputScale = scale;
}
const wl_output_listener kOutput = {outputGeometry, outputMode, outputDone, outputScale};

// Runs once for each global while main() waits in its first roundtrip. Interfaces not named here
// are ignored.
void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
  auto* c = static_cast<Client*>(data);
  auto bind = [&](const wl_interface* type, std::uint32_t version) {
    return wl_registry_bind(registry, name, type, version);
  };
  const std::string which = interface;
  if (which == wl_compositor_interface.name) {
    // Version 4 is the first with wl_surface.damage_buffer, which the `buffer` mode depends on.
    c->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (which == wl_shm_interface.name) {
    c->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (which == xdg_wm_base_interface.name) {
    c->shell = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1));
  } else if (which == wl_output_interface.name) {
    // Version 2 brings the scale and done events, and its four events are exactly those kOutput
    // handles. The output's own events come after this bind, so a later dispatch delivers them.
    wl_output_add_listener(static_cast<wl_output*>(bind(&wl_output_interface, 2)), &kOutput, c);
  } else if (which == wp_viewporter_interface.name) {
    c->viewporter = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
  } else if (which == wp_fractional_scale_manager_v1_interface.name) {
    c->fractional = static_cast<wp_fractional_scale_manager_v1*>(
        bind(&wp_fractional_scale_manager_v1_interface, 1));
  }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {global, globalRemove};

// A client that leaves pings unanswered may be treated as hung, so this must keep working while
// the probe waits at its end.
void ping(void*, xdg_wm_base* shell, std::uint32_t serial) {
  xdg_wm_base_pong(shell, serial);
}
const xdg_wm_base_listener kShell = {ping};

// The acknowledgement has to precede the commit that attaches the first buffer.
// xdg_surface.configure closes a configure sequence, so the toplevel's size has already been
// stored when `configured` turns true.
void surfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  static_cast<Client*>(data)->configured = true;
}
const xdg_surface_listener kXdgSurface = {surfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height,
                       wl_array*) {
  auto* c = static_cast<Client*>(data);
  // Zero leaves the size to the client. The probe picks none: it keeps the last real size, and
  // main() goes on waiting while there has been none.
  if (width > 0 && height > 0) {
    c->width = width;
    c->height = height;
  }
}
void toplevelClose(void*, xdg_toplevel*) {}
const xdg_toplevel_listener kToplevel = {toplevelConfigure, toplevelClose};

void preferred(void* data, wp_fractional_scale_v1*, std::uint32_t scale120) {
  static_cast<Client*>(data)->preferred120 = scale120;
}
const wp_fractional_scale_v1_listener kFractional = {preferred};

// A frame callback fires once, so the proxy is destroyed here and present() asks for a new one
// with each frame.
void frameDone(void* data, wl_callback* callback, std::uint32_t) {
  static_cast<Client*>(data)->frameDone = true;
  wl_callback_destroy(callback);
}
const wl_callback_listener kFrame = {frameDone};

// A buffer over shared memory that stays mapped; `held` from attach to the compositor's release.
struct Buffer {
  wl_buffer* buffer = nullptr;
  void* memory = nullptr;
  bool held = false;
};

void bufferRelease(void* data, wl_buffer*) {
  static_cast<Buffer*>(data)->held = false;
}
const wl_buffer_listener kBuffer = {bufferRelease};

Buffer makeBuffer(wl_shm* shm, const std::vector<std::uint32_t>& pixels, int width, int height) {
  const std::size_t size = pixels.size() * 4;
  const int fd = memfd_create("probe", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) std::exit(1);
  void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) std::exit(1);
  std::memcpy(memory, pixels.data(), size);
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(size));
  wl_buffer* buffer =
      wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return {buffer, memory, false};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: damage_probe buffer|surface|planned[+source][+reuse][+unaligned] "
                 "X,Y,W,H[,RRGGBB][+X,Y,W,H[,RRGGBB]...] ...\n");
    return 2;
  }
  const std::string mode = argv[1];
  const bool surfaceDamage = mode.rfind("surface", 0) == 0;
  const bool planned = mode.rfind("planned", 0) == 0;
  const bool source = mode.find("+source") != std::string::npos;
  const bool reuse = mode.find("+reuse") != std::string::npos;
  const bool unaligned = mode.find("+unaligned") != std::string::npos;
  std::vector<std::vector<Strip>> frames;
  for (int i = 2; i < argc; ++i) {
    std::vector<Strip>& frame = frames.emplace_back();
    std::string arg = argv[i];
    for (std::size_t start = 0; start <= arg.size();) {
      const std::size_t end = std::min(arg.find('+', start), arg.size());
      Strip s{0, 0, 0, 0, 0xff0000};
      if (std::sscanf(arg.substr(start, end - start).c_str(), "%d,%d,%d,%d,%x", &s.x, &s.y,
                      &s.width, &s.height, &s.colour) < 4) {
        return 2;
      }
      frame.push_back(s);
      start = end + 1;
    }
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 1;
  Client c;
  wl_registry_add_listener(wl_display_get_registry(display), &kRegistry, &c);
  wl_display_roundtrip(display);
  if (c.compositor == nullptr || c.shm == nullptr || c.shell == nullptr) return 1;
  xdg_wm_base_add_listener(c.shell, &kShell, nullptr);
  wl_surface* surface = wl_compositor_create_surface(c.compositor);
  if (c.fractional != nullptr) {
    wp_fractional_scale_v1_add_listener(
        wp_fractional_scale_manager_v1_get_fractional_scale(c.fractional, surface), &kFractional,
        &c);
  }
  xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(c.shell, surface);
  xdg_surface_add_listener(xdgSurface, &kXdgSurface, &c);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
  xdg_toplevel_add_listener(toplevel, &kToplevel, &c);
  xdg_toplevel_set_fullscreen(toplevel, nullptr);
  wl_surface_commit(surface);
  while (!c.configured || c.width == 0) {
    if (wl_display_dispatch(display) < 0) return 1;
  }
  wl_display_roundtrip(display);  // the preferred scale follows the surface's entering an output
  const double scale = c.preferred120 > 0 ? c.preferred120 / 120.0 : 1.0;
  const int width = static_cast<int>(std::lround(c.width * scale));
  const int height = static_cast<int>(std::lround(c.height * scale));
  if (scale != std::floor(scale)) {
    if (c.viewporter == nullptr) return 1;
    wp_viewport* viewport = wp_viewporter_get_viewport(c.viewporter, surface);
    wp_viewport_set_destination(viewport, c.width, c.height);
    if (source) {
      wp_viewport_set_source(viewport, 0, 0, wl_fixed_from_int(width), wl_fixed_from_int(height));
    }
  } else {
    wl_surface_set_buffer_scale(surface, static_cast<std::int32_t>(scale));
  }
  std::printf("size %d %d scale %g\n", width, height, scale);
  std::fflush(stdout);

  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height, 0);
  // With +reuse, two buffers taken in turn, each given the whole picture before it is attached
  // again once the compositor has released it; else a new buffer for every frame.
  std::vector<Buffer> reused;
  reused.reserve(2);  // the listeners hold their addresses
  std::size_t turn = 0;
  auto present = [&](const std::vector<Strip>& rects) {
    wl_buffer* buffer = nullptr;
    if (reuse) {
      if (reused.size() < 2) {
        reused.push_back(makeBuffer(c.shm, pixels, width, height));
        wl_buffer_add_listener(reused.back().buffer, &kBuffer, &reused.back());
      }
      Buffer& next = reused[turn++ % reused.size()];
      while (next.held) {
        if (wl_display_dispatch(display) < 0) std::exit(1);
      }
      std::memcpy(next.memory, pixels.data(), pixels.size() * 4);
      next.held = true;
      buffer = next.buffer;
    } else {
      const Buffer fresh = makeBuffer(c.shm, pixels, width, height);
      munmap(fresh.memory, pixels.size() * 4);
      buffer = fresh.buffer;
    }
    wl_surface_attach(surface, buffer, 0, 0);
    std::vector<quorvane::PixelRect> damage;
    for (const Strip& s : rects) damage.push_back({s.x, s.y, s.width, s.height});
    if (planned) {
      quorvane::wayland::DamageTarget target{width,
                                             height,
                                             c.width,
                                             c.height,
                                             scale != std::floor(scale),
                                             true,
                                             true,
                                             c.outputScale,
                                             unaligned ? 0 : static_cast<int>(c.preferred120)};
      for (const auto& r : quorvane::wayland::damageRequests(damage, target)) {
        if (r.space == quorvane::wayland::DamageRequest::Space::Buffer) {
          wl_surface_damage_buffer(surface, r.rect.x, r.rect.y, r.rect.width, r.rect.height);
        } else {
          wl_surface_damage(surface, r.rect.x, r.rect.y, r.rect.width, r.rect.height);
        }
      }
    } else {
      for (const quorvane::PixelRect& r : damage) {
        if (surfaceDamage) {
          // Outward to whole surface units.
          const int left = static_cast<int>(std::floor(r.x / scale));
          const int top = static_cast<int>(std::floor(r.y / scale));
          const int right = static_cast<int>(std::ceil((r.x + r.width) / scale));
          const int bottom = static_cast<int>(std::ceil((r.y + r.height) / scale));
          wl_surface_damage(surface, left, top, right - left, bottom - top);
        } else {
          wl_surface_damage_buffer(surface, r.x, r.y, r.width, r.height);
        }
      }
    }
    c.frameDone = false;
    wl_callback_add_listener(wl_surface_frame(surface), &kFrame, &c);
    wl_surface_commit(surface);
    while (!c.frameDone) {
      if (wl_display_dispatch(display) < 0) std::exit(1);
    }
  };
  present({{0, 0, width, height, 0}});
  for (const std::vector<Strip>& frame : frames) {
    for (const Strip& s : frame) {
      for (int row = s.y; row < s.y + s.height && row < height; ++row) {
        for (int col = s.x; col < s.x + s.width && col < width; ++col) {
          pixels[static_cast<std::size_t>(row) * width + col] = s.colour;
        }
      }
    }
    present(frame);
  }
  std::printf("done\n");
  std::fflush(stdout);
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
