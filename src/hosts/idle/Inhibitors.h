// What keeps the saver away while a video or a presentation plays. A Wayland compositor already
// holds its idle events back while a client holds zwp_idle_inhibitor_v1; the rest is asked here,
// just before showing: GNOME's session manager, logind's idle locks (systemd-inhibit
// --what=idle), and the org.freedesktop.ScreenSaver inhibits: served here where no one else
// serves the name, watched on the bus where someone else does; and on X11, X's own screen saver
// turned off after the start.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hosts/idle/Bus.h"
#include "hosts/idle/ForeignInhibits.h"
#include "hosts/idle/ScreenSaverService.h"
#include "hosts/idle/X11SaverSuspend.h"

namespace quorvane::idle {

class Inhibitors {
 public:
  // `released` runs when an inhibit that this process serves ends.
  explicit Inhibitors(std::function<void()> released);
  ~Inhibitors();
  Inhibitors(const Inhibitors&) = delete;
  Inhibitors& operator=(const Inhibitors&) = delete;

  // Who inhibits idle now, in a few words, or empty.
  std::string inhibitedBy();
  // What the served org.freedesktop.ScreenSaver says of the saver, and what runs when a client
  // simulates user activity there.
  void saverActive(bool active);
  void onUserActivity(std::function<void()> callback);

 private:
  BusHandle session_;
  BusHandle system_;
  std::unique_ptr<ScreenSaverService> service_;
  std::unique_ptr<ForeignInhibits> foreign_;
  std::unique_ptr<X11SaverSuspend> x11_;
};

}  // namespace quorvane::idle
