/*
 * Asks the X server, over a display connection of its own, what keeps X's own screen saver from
 * coming on. The constructor notes whether the server's timeout is on at the start, and
 * inhibitedBy() reads it afresh at each call. A timeout of zero counts as an inhibit only once a
 * nonzero one has been seen.
 */
#include "hosts/idle/X11SaverSuspend.h"

namespace quorvane::idle {
namespace {

// The server's own timer may fire a little after its timeout.
constexpr unsigned long kTimerSlackMs = 1000;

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
  int event = 0, error = 0;
  if (XScreenSaverQueryExtension(display_.get(), &event, &error))
    info_.reset(XScreenSaverAllocInfo());
}

// With a timeout of 600 s this is true from 601000 ms of idle time on, if the saver is still off.
bool X11SaverSuspend::suspended(int timeoutSeconds) {
  if (!info_) return false;
  XScreenSaverQueryInfo(display_.get(), DefaultRootWindow(display_.get()), info_.get());
  // Unsuspended, the server's saver is on from its timeout until the next input.
  return info_->state == ScreenSaverOff &&
         info_->idle >= static_cast<unsigned long>(timeoutSeconds) * 1000 + kTimerSlackMs;
}

std::string X11SaverSuspend::inhibitedBy() {
  if (const int timeout = serverTimeout(display_.get()); timeout > 0) {
    // Nothing sets this back, so a later zero reads as turned off since the start.
    wasOn_ = true;
    return suspended(timeout) ? "an X client's XScreenSaverSuspend (X's own screen saver held "
                                "off past its timeout)"
                              : std::string();
  }
  return wasOn_ ? "X's own screen saver, turned off (xset s off, xdg-screensaver suspend)"
                : std::string();
}

}  // namespace quorvane::idle
