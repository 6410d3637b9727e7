// What keeps the saver away while a video or a presentation plays. A Wayland compositor already
// holds its idle events back while a client holds zwp_idle_inhibitor_v1; the rest is known here:
// GNOME's session manager, logind's idle locks (systemd-inhibit --what=idle), the
// org.freedesktop.ScreenSaver inhibits (served here where no one else serves the name, watched on
// the bus where someone else does) and, on X11, X's own screen saver turned off after the start.
// GNOME's and logind's answers are kept as they last came, asked again at their signals and at
// each question, so that a slow or hung peer never holds up the one asking.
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
  // `released` runs when an inhibit that this process serves ends, or GNOME or logind say theirs
  // did.
  explicit Inhibitors(std::function<void()> released);
  ~Inhibitors();
  Inhibitors(const Inhibitors&) = delete;
  Inhibitors& operator=(const Inhibitors&) = delete;

  // Who inhibits idle, as last known, in a few words, or empty; GNOME and logind are asked again.
  std::string inhibitedBy();
  // What the served org.freedesktop.ScreenSaver says of the saver, and what runs when a client
  // simulates user activity there.
  void saverActive(bool active);
  void onUserActivity(std::function<void()> callback);

 private:
  // GNOME's or logind's inhibit, followed on one bus.
  struct Peer {
    Peer(Inhibitors& owner, GDBusConnection* bus, const char* name, const char* signalPath,
         const char* signalInterface, const char* signal, const char* peerName);
    ~Peer();
    void ask();

    Inhibitors& owner;
    GDBusConnection* bus;
    const char* name;
    bool present = false;
    bool inhibited = false;
    // Until the first word (its name absent, its first answer, or 5 s without one) an idle is
    // held back: the saver must not show at start over an inhibit not heard of yet.
    bool settled = false;
    guint watch = 0;
    guint subscription = 0;
    SourceId settleLimit;
    BusCall call;
  };
  void changed(Peer& peer, bool inhibited);
  static std::string holding(const Peer* peer, const char* who);

  std::function<void()> released_;
  BusHandle session_;
  BusHandle system_;
  std::unique_ptr<ScreenSaverService> service_;
  std::unique_ptr<Peer> gnome_;
  std::unique_ptr<Peer> logind_;
  std::unique_ptr<ForeignInhibits> foreign_;
  std::unique_ptr<X11SaverSuspend> x11_;
};

}  // namespace quorvane::idle
