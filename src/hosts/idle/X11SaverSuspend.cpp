#include "hosts/idle/X11SaverSuspend.h"

namespace quorvane::idle {
namespace {

int serverTimeout(Display* display) {
  int timeout = 0, interval = 0, blanking = 0, exposures = 0;
  XGetScreenSaver(display, &timeout, &interval, &blanking, &exposures);
  return timeout;
}

}  // namespace

std::unique_ptr<X11SaverSuspend> X11SaverSuspend::open() {
  x11::DisplayPtr display = x11::openDisplay(nullptr);
  if (!display) return nullptr;
  return std::make_unique<X11SaverSuspend>(std::move(display));
}

X11SaverSuspend::X11SaverSuspend(x11::DisplayPtr display) : display_(std::move(display)) {
  wasOn_ = serverTimeout(display_.get()) > 0;
}

std::string X11SaverSuspend::inhibitedBy() {
  if (serverTimeout(display_.get()) > 0) {
    wasOn_ = true;
    return {};
  }
  return wasOn_ ? "X's own screen saver, turned off (xset s off, xdg-screensaver suspend)"
                : std::string();
}

}  // namespace quorvane::idle
