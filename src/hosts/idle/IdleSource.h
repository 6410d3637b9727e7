// Where the idle mode learns that the user went idle and came back: a compositor's idle
// protocol, GNOME's idle monitor on D-Bus, or the X server's MIT-SCREEN-SAVER extension. Every
// source runs in the default GLib main context (its fd or its bus connection is a source
// there), so the watcher blocks in one poll until something happens.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "hosts/idle/SessionChoice.h"

namespace quorvane::idle {

// What a source reports, from inside the main context's dispatch.
class IdleEvents {
 public:
  virtual ~IdleEvents() = default;
  // The user has been idle for the source's timeout.
  virtual void idle() = 0;
  // Input again after idle().
  virtual void active() = 0;
  // The source is gone for good (compositor or X server ended, bus name lost): `why` is one line.
  virtual void vanished(const std::string& why) = 0;
};

class IdleSource {
 public:
  virtual ~IdleSource() = default;
  // What the log line that names the chosen source says: "org_kde_kwin_idle (Wayland)".
  virtual std::string name() const = 0;
  // Starts reporting to `events` after `timeoutMs` of idleness; false (with `why`) when it
  // cannot. Called once.
  virtual bool start(std::uint32_t timeoutMs, IdleEvents& events, std::string* why) = 0;
  // The saver went up without idle() (shown on request): report input from half a second on as
  // active() (the key that asked is not the user coming back). Sources that report activity only
  // after their own idle() may ignore it; the saver's own input handling ends it there.
  virtual void expectActivity() {}
  // The saver is down (input, a request, it failed to start, or an inhibit holds it back): a
  // source that looks for input may look less often until the next input.
  virtual void saverHidden() {}
  // A client asked to count as input now (SimulateUserActivity): where the source can, the idle
  // time starts again from now. Wayland's idle protocols cannot.
  virtual void userActivity() {}
};

// Each returns none, with what is missing in `why`, when the session does not offer it.
std::unique_ptr<IdleSource> openWaylandIdle(std::string* why);
std::unique_ptr<IdleSource> openX11Idle(std::string* why);
// GNOME's idle monitor on a session bus where its name has an owner.
std::unique_ptr<IdleSource> openMutterIdle(BusHandle bus);

// The best source the session has (a Wayland idle protocol, GNOME's idle monitor, then X11),
// or none with one line naming what each kind lacks; see SessionChoice for when it comes.
using IdleSourceChoice = SessionChoice<IdleSource>;
std::unique_ptr<IdleSourceChoice> chooseIdleSource(IdleSourceChoice::Chosen chosen);

}  // namespace quorvane::idle
