// The X11 backend's state, shared by its files: X11Host.cpp (connect, find the window, events,
// the resident mode) and X11Outputs.cpp (the views' layout, their images, presenting, resizing).
#pragma once

#include <X11/Xlib.h>
#include <poll.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/common/HostedView.h"
#include "hosts/common/Options.h"
#include "hosts/common/SaverDriver.h"
#include "hosts/x11/X11Overlay.h"
#include "hosts/x11/X11Window.h"
#include "hosts/x11/XHandles.h"
#include "hosts/x11/XImageBuffer.h"

namespace quorvane::x11 {

// One placed view: a monitor of the root window, or the whole window.
struct Output {
  PixelRect place;  // in window pixels
  // Before the view, so that a view drawing into the image's memory is gone before it is.
  std::unique_ptr<XImageBuffer> image;
  HostedView view;
  bool adopted = false;      // the view draws straight into the image: nothing to copy
  bool putsPending = false;  // puts of the image the server may not have read yet
  PixelRect overlay;         // what the frame-rate overlay covered when last drawn
};

// "0x1a00007": a window id as xwininfo prints it.
std::string hexId(unsigned long id);

class X11Backend final : public SaverBackend {
 public:
  X11Backend(const Options& options, SaverDriver& driver)
      : options_(options), target_(options.role), driver_(driver) {}

  // Connects and finds the window: 0 when it can be drawn on, else the exit status.
  int open() override;
  // Makes the views and draws their first frames: 0, else the exit status.
  int start() override;
  void dispatch() override;
  void drawFrame() override;
  std::optional<pollfd> prepareWait() override;
  void afterWait(short revents) override;
  std::vector<ScreenSaverView*> views() override;
  void toggleFullscreen() override { x11::toggleFullscreen(display_.get(), own_); }
  void finish(bool endedBySignal) override;
  bool showViews() override;
  void hideViews() override;
  bool judgesInput() const override { return true; }  // the overlay's grabs

 private:
  void lost() {
    gone_ = true;
    driver_.quit();
  }
  // The steps of open().
  int connect();
  void chooseDisplayScale(int screen);
  int findWindow(int screen);
  int readWindow();
  bool verifyWindow(Window window);
  std::vector<PixelRect> layout() const;
  bool makeOutputs();
  bool fits(PixelRect place, std::uint64_t heldNow);
  bool makeImage(Output& output, bool withPicture);
  bool releaseImage(Output& output);
  void step(Output& output);
  void present(Output& output, bool everything);
  void presentArea(PixelRect area);
  void finishPuts();
  void handle(const XEvent& event);
  // A new size of the window: each view at its new place, within the memory budget.
  void resized(int width, int height);
  // Gives the outputs their places after a resize; false when there is nothing more to do (the
  // views were made anew for another layout, or the one view keeps its size).
  bool placeOutputs(int width, int height);
  // Resizes each view and its image to its place and presents it whole.
  void resizeViews();

  const Options& options_;
  const Options::Role target_;  // the window to draw on
  SaverDriver& driver_;
  // Freed in the reverse order: the views and their images (which detach their shared
  // memory) while the display is open, then the GC, our window and its colormap.
  DisplayPtr display_;
  OwnWindow own_;
  WindowPtr overlay_;  // the idle mode's window
  OverlayInput overlayInput_;
  OverlayFade overlayFade_;
  GcPtr gc_;
  std::vector<Output> outputs_;
  Window window_ = 0;
  bool ownWindow_ = false;
  bool perMonitor_ = false;  // the real root window: one view per RandR monitor
  Visual* visual_ = nullptr;
  int depth_ = 0;
  bool shm_ = false;
  int randrEventBase_ = -1;
  int width_ = 0;
  int height_ = 0;
  double scale_ = 1;   // device pixels per point, for every view
  bool gone_ = false;  // the window went away
};

}  // namespace quorvane::x11
