// X11: the DPMS extension on a connection of its own. The server turns the monitors on by
// itself at the first input; on() is for a saver taken down by request, and gives DPMS back
// disabled when it was so before.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>

#include "hosts/idle/DisplayPower.h"
#include "platform/Handle.h"

namespace quorvane::idle {
namespace {

class X11DisplayPower final : public DisplayPower {
 public:
  explicit X11DisplayPower(Display* display) : display_(display) {}

  std::string name() const override { return "DPMS (X11)"; }

  void off() override {
    CARD16 level = 0;
    BOOL enabled = False;
    DPMSInfo(display_.get(), &level, &enabled);
    // Forcing a level needs DPMS enabled; a user who disabled it gets that back at on().
    enabledBefore_ = enabled != False;
    if (!enabledBefore_) DPMSEnable(display_.get());
    DPMSForceLevel(display_.get(), DPMSModeOff);
    XFlush(display_.get());
  }

  void on() override {
    DPMSForceLevel(display_.get(), DPMSModeOn);
    if (!enabledBefore_) DPMSDisable(display_.get());
    XFlush(display_.get());
  }

 private:
  Handle<Display, XCloseDisplay> display_;
  bool enabledBefore_ = true;
};

}  // namespace

std::unique_ptr<DisplayPower> openX11DisplayPower(std::string* why) {
  Handle<Display, XCloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) {
    *why = "no X display to open";
    return nullptr;
  }
  int event = 0, error = 0;
  if (!DPMSQueryExtension(display.get(), &event, &error) || !DPMSCapable(display.get())) {
    *why = "the X server has no DPMS extension";
    return nullptr;
  }
  return std::make_unique<X11DisplayPower>(display.release());
}

}  // namespace quorvane::idle
