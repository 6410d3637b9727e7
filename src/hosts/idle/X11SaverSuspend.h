// X's own screen saver turned off while the watcher runs, as an inhibit: on window managers that
// xdg-utils does not know, `xdg-screensaver suspend` (and caffeine's X11 path) runs `xset s off`
// and sets the old timeout back at resume. A timeout that was already off when the watcher
// started is the user's own setting and holds nothing, until it has been on once.
// A client's XScreenSaverSuspend (mpv, Chromium, SDL2) shows only as X's own saver not
// coming on once its timeout has passed, so it is seen where that timeout is on and no longer
// than the idle time.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <memory>
#include <string>

#include "hosts/x11/XHandles.h"
#include "platform/Handle.h"

namespace quorvane::idle {

class X11SaverSuspend {
 public:
  // None when there is no X display to ask.
  static std::unique_ptr<X11SaverSuspend> open();
  explicit X11SaverSuspend(x11::DisplayPtr display);

  // What holds the saver off now, or empty.
  std::string inhibitedBy();

 private:
  bool suspended(int timeoutSeconds);

  x11::DisplayPtr display_;
  Handle<XScreenSaverInfo, XFree> info_;  // none without MIT-SCREEN-SAVER
  bool wasOn_ = false;                    // the timeout was on at some look since the start
};

}  // namespace quorvane::idle
