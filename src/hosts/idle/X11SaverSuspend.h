// X's own screen saver turned off while the watcher runs, as an inhibit: on window managers that
// xdg-utils does not know, `xdg-screensaver suspend` (and caffeine's X11 path) runs `xset s off`
// and sets the old timeout back at resume. A timeout that was already off when the watcher
// started is the user's own setting and holds nothing, until it has been on once.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

#include "hosts/x11/XHandles.h"

namespace quorvane::idle {

class X11SaverSuspend {
 public:
  // None when there is no X display to ask.
  static std::unique_ptr<X11SaverSuspend> open();
  explicit X11SaverSuspend(x11::DisplayPtr display);

  // What holds the saver off now, or empty.
  std::string inhibitedBy();

 private:
  x11::DisplayPtr display_;
  bool wasOn_ = false;  // the timeout was on at some look since the start
};

}  // namespace quorvane::idle
