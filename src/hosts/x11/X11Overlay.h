// The idle mode's surface on X11: one override-redirect window over the whole screen (the
// window manager neither moves nor decorates it), with a view per RandR monitor, mapped and
// raised at each showing and unmapped at its end. While it shows it holds the keyboard and the
// pointer, as XScreenSaver does, so that the keys typed to wake the screen reach no window
// under it; the input that ends it is read from those grabs.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>

#include "hosts/common/FadeIn.h"
#include "hosts/x11/XHandles.h"

namespace quorvane::x11 {

// The window, unmapped, in the root's visual, with no background (nothing flashes as it maps)
// and a blank cursor; none when it cannot be made.
WindowPtr createOverlayWindow(Display* display, int screen);
// Maps it above every other window, or takes it down.
void mapOverlay(Display* display, Window window);
void unmapOverlay(Display* display, Window window);
// Follows a change of the screen's size.
void fitOverlay(Display* display, Window window);

// The fade-in of one showing where a compositing manager runs (the screen's _NET_WM_CM_S<n>
// selection has an owner): _NET_WM_WINDOW_OPACITY on the window, which picom and xcompmgr honour
// on an override-redirect window, stepped from 0 to whole at each frame and then removed. Without
// a compositing manager nothing would blend, so the saver shows at once.
class OverlayFade {
 public:
  // Before the window maps: opacity 0 when a compositing manager runs and `fade` is given.
  void start(Display* display, Window window, int screen, std::optional<FadeIn> fade,
             std::int64_t now);
  // At each frame: the next step, and once whole, no property at all.
  void step(std::int64_t now);
  // The showing ended (during the fade, too).
  void stop();

 private:
  void set(double opacity);

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom property_ = 0;
  std::optional<FadeIn> fade_;
};

// _NET_WM_WINDOW_OPACITY's value for an opacity from 0 to 1.
unsigned long opacityValue(double opacity);

// The keyboard and pointer grabs of one showing.
class OverlayInput {
 public:
  // Takes both for the mapped `window`; a grab another client holds is tried again at each
  // retry() for a short while.
  void grab(Display* display, Window window, std::int64_t now);
  // False once the keyboard could not be had in that while: the showing should end, since
  // keys would go to the window under the saver.
  bool retry(std::int64_t now);
  void release();
  // A key, a button, or the pointer moved beyond the slop from where it was first seen.
  bool endsSaver(const XEvent& event);

 private:
  bool tryKeyboard();
  bool tryPointer();

  Display* display_ = nullptr;
  Window window_ = 0;
  bool keyboard_ = false;
  bool pointer_ = false;
  std::int64_t giveUpAt_ = 0;
  std::optional<std::pair<int, int>> firstPointer_;
};

}  // namespace quorvane::x11
