// The Wayland backend's hooks for the driver: its events, its keys, the wait on its fd.
#include "hosts/wayland/WaylandHost.h"

#include <poll.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "hosts/common/InputSlop.h"
#include "hosts/common/Options.h"
#include "hosts/common/SaverDriver.h"
#include "hosts/wayland/WaylandBackend.h"

namespace quorvane::wayland {
Backend::Backend(const Options& options, const HostConfig& config, SaverDriver& driver)
    : options_(options), config_(config), driver_(driver) {
  input_.keyPressed = [this](xkb_keysym_t sym) { keyPressed(sym); };
  input_.buttonPressed = [this] {
    if (endsOnInput()) driver_.inputEnds();
  };
  input_.pointerMoved = [this](double distance) {
    if (endsOnInput() && distance > kMotionSlop) driver_.inputEnds();
  };
  input_.hidePointer = config_.role != Role::Window;
}

Backend::~Backend() {
  surfaces_.clear();
  seats_.clear();
  outputs_.clear();
  if (display_) wl_display_flush(display_.get());
}

void Backend::keyPressed(xkb_keysym_t sym) {
  if (endsOnInput()) {
    driver_.inputEnds();
    return;
  }
  if (config_.role == Role::Window) driver_.keyPressed(sym);
}

void Backend::toggleFullscreen() {
  if (surfaces_.empty()) return;
  Surface& window = *surfaces_.front();
  if (window.decorFrame) {
    if (window.fullscreen) {
      libdecor_frame_unset_fullscreen(window.decorFrame.get());
    } else {
      libdecor_frame_set_fullscreen(window.decorFrame.get(), nullptr);
    }
  } else if (window.fullscreen) {
    xdg_toplevel_unset_fullscreen(window.toplevel.get());
  } else {
    xdg_toplevel_set_fullscreen(window.toplevel.get(), nullptr);
  }
}

int Backend::start() {
  if (driver_.resident()) {
    // Nothing shows until the resident mode asks (showViews).
  } else if (config_.role == Role::Window) {
    addSurface(nullptr);
  } else {
    syncSurfaces();
  }
  if (wl_display_flush(display_.get()) < 0 && errno != EAGAIN) {
    connectionLost();
    return kExitFailure;
  }
  return 0;
}

void Backend::dispatch() {
  if (wl_display_dispatch_pending(display_.get()) < 0) {
    connectionLost();
    return;
  }
  for (auto& surface : surfaces_) {
    if (surface->closed) continue;
    if (surface->serial) {
      applyConfigure(*surface);
    } else if (surface->configured && hostScale(*surface) != surface->hostScale) {
      // The output's scale changed, or the window moved to an output of another scale. A size
      // taken from the output is that output's at the new scale.
      surface->hostScale = hostScale(*surface);
      const auto fromOutput = surface->sizeFromOutput ? outputSize(*surface) : std::nullopt;
      const int width = fromOutput ? fromOutput->first : surface->width;
      const int height = fromOutput ? fromOutput->second : surface->height;
      if (resizeToFit(*surface, width, height)) {
        surface->frame.reset();
        draw(*surface, false);
      }
    }
  }
  syncSurfaces();
}

void Backend::drawFrame() {
  for (auto& surface : surfaces_) draw(*surface, true);
}

// libdecor's cairo plugin reads the display's default queue and keeps no timers: its events
// come with ours, and its fd (libdecor_get_fd) is the display's, so it needs no wait of its own.
std::optional<pollfd> Backend::prepareWait() {
  wl_display* display = display_.get();
  // Events that came meanwhile are handled before we wait.
  if (wl_display_prepare_read(display) != 0) return std::nullopt;
  bool writeBlocked = false;
  if (wl_display_flush(display) < 0) {
    if (errno != EAGAIN) {
      wl_display_cancel_read(display);
      connectionLost();
      return std::nullopt;
    }
    writeBlocked = true;
  }
  const short events = static_cast<short>(POLLIN | (writeBlocked ? POLLOUT : 0));
  return pollfd{wl_display_get_fd(display), events, 0};
}

void Backend::afterWait(short revents) {
  if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
    if (wl_display_read_events(display_.get()) < 0) connectionLost();
  } else {
    wl_display_cancel_read(display_.get());
  }
}

bool Backend::showViews() {
  showing_ = true;
  fade_ = fadeFor(options_.fadeMilliseconds);
  syncSurfaces();
  if (surfaces_.empty()) return false;
  if (wl_display_flush(display_.get()) < 0 && errno != EAGAIN) {
    connectionLost();
    return false;
  }
  return true;
}

void Backend::hideViews() {
  showing_ = false;
  fade_.reset();
  surfaces_.clear();
  // An output whose surface the compositor closed may take one again at the next showing.
  for (auto& output : outputs_) output->refused = false;
  if (display_) wl_display_flush(display_.get());
}

// Only a pointer that has come onto a view gives the views motion to judge (a headless
// compositor's seat may have none).
bool Backend::judgesInput() const {
  return endsOnInput() && std::any_of(seats_.begin(), seats_.end(),
                                      [](const auto& seat) { return seat->pointerIn(); });
}

std::vector<ScreenSaverView*> Backend::views() {
  std::vector<ScreenSaverView*> views;
  for (auto& surface : surfaces_) {
    if (surface->view) views.push_back(surface->view.get());
  }
  return views;
}

std::unique_ptr<SaverBackend> makeBackend(const Options& options, const HostConfig& config,
                                          SaverDriver& driver) {
  return std::make_unique<Backend>(options, config, driver);
}

int run(const Options& options, const HostConfig& config) {
  return runSaver(options, [&](SaverDriver& driver) -> std::unique_ptr<SaverBackend> {
    return makeBackend(options, config, driver);
  });
}

}  // namespace quorvane::wayland
