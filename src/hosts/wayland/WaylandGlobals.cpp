// Connecting, the registry's globals and the outputs they describe, and whether the compositor
// offers what the role needs.
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "hosts/common/ExitStatus.h"
#include "hosts/wayland/Listeners.h"
#include "hosts/wayland/WaylandBackend.h"
#include "platform/Log.h"

namespace quorvane::wayland {
namespace {

// libwayland's own messages (a protocol error as it saw it, a bad XDG_RUNTIME_DIR) are
// diagnostics: the host says what went wrong in its own one line.
__attribute__((format(printf, 1, 0))) void libwaylandLog(const char* format, va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  NSLog("libwayland: %s", line.c_str());
}

void registryGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                    std::uint32_t version) {
  static_cast<Backend*>(data)->global(registry, name, interface, version);
}
void registryGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
  static_cast<Backend*>(data)->globalRemove(name);
}
const wl_registry_listener kRegistryListener = {registryGlobal, registryGlobalRemove};

void wmBasePing(void*, xdg_wm_base* base, std::uint32_t serial) {
  xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener kWmBaseListener = {wmBasePing};

void outputMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width,
                std::int32_t height, std::int32_t) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  auto* output = static_cast<Output*>(data);
  output->modeWidth = width;
  output->modeHeight = height;
}
void outputDone(void* data, wl_output*) {
  static_cast<Output*>(data)->done = true;
}
void outputScale(void* data, wl_output*, std::int32_t factor) {
  static_cast<Output*>(data)->scale = std::max(factor, 1);
}
void outputName(void* data, wl_output*, const char* name) {
  static_cast<Output*>(data)->name = name;
}
const wl_output_listener kOutputListener = {ignoreEvent, outputMode, outputDone,
                                            outputScale, outputName, ignoreEvent};

// libdecor's errors name no user data: the one backend of the process that made a context.
Backend* decorOwner = nullptr;
void decorError(libdecor*, libdecor_error error, const char* message) {
  if (decorOwner != nullptr) decorOwner->decorError(error, message);
}
// Set member by member: the reserved ones stay null, and libdecor keeps a pointer to it.
libdecor_interface kDecorInterface = [] {
  libdecor_interface callbacks{};
  callbacks.error = decorError;
  return callbacks;
}();

}  // namespace

void Backend::decorError(libdecor_error error, const char* message) {
  if (surfaces_.empty()) {
    // Before the window is made (a compositor without the globals its plugin draws with): the
    // window goes without decorations rather than not at all.
    log::warning("the window has no decorations: libdecor cannot draw them here (%s)",
                 message != nullptr ? message : "no reason given");
    decorRefused_ = true;
    return;
  }
  log::fault(
      "the window's decorations (libdecor) failed: %s%s",
      error == LIBDECOR_ERROR_COMPOSITOR_INCOMPATIBLE ? "the compositor cannot show them: " : "",
      message != nullptr ? message : "no reason given");
  driver_.fail(kExitUsage);
}

void Backend::global(wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
  const std::string_view which = interface;
  auto bind = [&](const wl_interface* type, std::uint32_t highest) {
    return wl_registry_bind(registry, name, type, std::min(version, highest));
  };
  if (which == "wl_subcompositor") subcompositor_ = true;
  if (which == "org_kde_plasma_shell") plasmaShell_ = true;
  if (which == wl_compositor_interface.name && !compositor_) {
    compositorVersion_ = std::min<std::uint32_t>(version, 4);
    compositor_.reset(static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4)));
  } else if (which == wl_shm_interface.name && !shm_) {
    shm_.reset(static_cast<wl_shm*>(bind(&wl_shm_interface, 1)));
  } else if (which == xdg_wm_base_interface.name && !wmBase_) {
    wmBase_.reset(static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 1)));
    xdg_wm_base_add_listener(wmBase_.get(), &kWmBaseListener, this);
  } else if (which == zwlr_layer_shell_v1_interface.name && !layerShell_) {
    layerShell_.reset(static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 3)));
  } else if (which == wp_viewporter_interface.name && !viewporter_) {
    viewporter_.reset(static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1)));
  } else if (which == wp_fractional_scale_manager_v1_interface.name && !fractional_) {
    fractional_.reset(static_cast<wp_fractional_scale_manager_v1*>(
        bind(&wp_fractional_scale_manager_v1_interface, 1)));
  } else if (which == wl_seat_interface.name) {
    auto* seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
    seats_.push_back(
        std::make_unique<Seat>(seat, name, std::min<std::uint32_t>(version, 5), input_));
  } else if (which == wl_output_interface.name) {
    const std::uint32_t bound = std::min<std::uint32_t>(version, 4);
    auto* proxy = static_cast<wl_output*>(bind(&wl_output_interface, 4));
    auto output = std::make_unique<Output>(proxy, name, bound);
    // Before version 2 there is no done event: what the output tells comes at once.
    if (bound < WL_OUTPUT_DONE_SINCE_VERSION) output->done = true;
    wl_output_add_listener(proxy, &kOutputListener, output.get());
    outputs_.push_back(std::move(output));
  }
}

void Backend::globalRemove(std::uint32_t name) {
  std::erase_if(surfaces_,
                [&](const std::unique_ptr<Surface>& s) { return s->outputName == name; });
  // No surface is on it any more: its proxy's memory may be the next output's.
  if (const Output* gone = output(name)) {
    for (auto& surface : surfaces_) std::erase(surface->entered, gone->output.get());
  }
  std::erase_if(outputs_, [&](const std::unique_ptr<Output>& o) { return o->globalName == name; });
  std::erase_if(seats_, [&](const std::unique_ptr<Seat>& s) { return s->globalName() == name; });
}

Output* Backend::output(std::uint32_t globalName) {
  for (auto& output : outputs_) {
    if (output->globalName == globalName) return output.get();
  }
  return nullptr;
}

int Backend::open() {
  wl_log_set_handler_client(libwaylandLog);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* name = std::getenv("WAYLAND_DISPLAY");
  const char* socket = std::getenv("WAYLAND_SOCKET");
  errno = 0;
  display_.reset(wl_display_connect(nullptr));
  if (!display_ && (runtime == nullptr || *runtime == '\0') &&
      (name == nullptr || name[0] != '/') && socket == nullptr) {
    log::fault("cannot connect to a Wayland compositor: XDG_RUNTIME_DIR is not set");
    return kExitUsage;
  }
  if (!display_ && socket != nullptr) {
    // libwayland takes it as the descriptor of a connection it inherited, and gives no reason
    // when it is not one.
    log::fault(
        "cannot connect to a Wayland compositor: WAYLAND_SOCKET is '%s', which is not the "
        "descriptor of an open connection%s%s",
        socket, errno != 0 ? ": " : "", errno != 0 ? std::strerror(errno) : "");
    return kExitUsage;
  }
  if (!display_) {
    log::fault("cannot connect to a Wayland compositor (%s); is WAYLAND_DISPLAY right?",
               errno != 0 ? std::strerror(errno) : "no reason given");
    return kExitUsage;
  }
  registry_.reset(wl_display_get_registry(display_.get()));
  wl_registry_add_listener(registry_.get(), &kRegistryListener, this);
  // The globals, then what the outputs and seats tell about themselves.
  for (int i = 0; i < 2; ++i) {
    if (wl_display_roundtrip(display_.get()) < 0) {
      connectionLost();
      return kExitFailure;
    }
  }
  const int status = checkGlobals();
  if (status != 0 || config_.role != Role::Window) return status;
  // The window's title bar and border: the compositor's where it draws them, else libdecor's.
  // libdecor 0.1.1 crashes on a compositor without subsurfaces rather than report it.
  if (!subcompositor_) {
    log::warning("the window has no decorations: the compositor offers no wl_subcompositor");
    return 0;
  }
  decorOwner = this;
  decor_.reset(libdecor_new(display_.get(), &kDecorInterface));
  if (!decor_) {
    NSLog("libdecor is not available: the window has no decorations of its own");
    return 0;
  }
  // libdecor binds its globals when its round trip comes back; until then a frame has no
  // toplevel, and asking it for fullscreen crashes.
  if (wl_display_roundtrip(display_.get()) < 0) {
    connectionLost();
    return kExitFailure;
  }
  return 0;
}

// What the role cannot do without: 0 when it is all there, else kExitUsage after one line.
int Backend::checkGlobals() {
  if (!compositor_ || !shm_) {
    log::fault("the Wayland compositor offers no %s; it cannot show shared-memory pictures",
               compositor_ ? "wl_shm" : "wl_compositor");
    return kExitUsage;
  }
  switch (config_.role) {
    case Role::Wallpaper:
      if (!layerShell_) {
        log::fault(
            "the Wayland compositor offers no layer-shell (zwlr_layer_shell_v1), which the "
            "wallpaper needs");
        return kExitUsage;
      }
      break;
    case Role::Saver:
      if (!layerShell_ && !wmBase_) {
        log::fault("the Wayland compositor offers neither layer-shell nor xdg-shell (xdg_wm_base)");
        return kExitUsage;
      }
      break;
    case Role::Window:
      if (!wmBase_) {
        log::fault("the Wayland compositor offers no xdg-shell (xdg_wm_base) for a window");
        return kExitUsage;
      }
      break;
  }
  if (config_.role != Role::Window &&
      std::none_of(outputs_.begin(), outputs_.end(), [](auto& o) { return o->done; })) {
    log::fault("the Wayland compositor has no output to show Quorvane on");
    return kExitUsage;
  }
  return 0;
}

void Backend::connectionLost() {
  const int error = wl_display_get_error(display_.get());
  if (error == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t id = 0;
    const std::uint32_t code = wl_display_get_protocol_error(display_.get(), &interface, &id);
    log::fault("the Wayland compositor reported protocol error %u on %s@%u; stopping", code,
               interface != nullptr ? interface->name : "an unknown object", id);
  } else {
    log::fault("the connection to the Wayland compositor is gone (%s); stopping",
               std::strerror(error != 0 ? error : EPIPE));
  }
  driver_.fail(kExitFailure);
}

}  // namespace quorvane::wayland
