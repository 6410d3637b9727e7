// The idle mode's state machine: waiting until the source says idle, then showing the saver
// until the user comes back, then waiting again. Inhibitors are asked before each showing; the
// lock command runs once the saver has shown for the lock delay. While the session is locked by
// a locker that covers the screen the saver is not shown (it would draw for nobody). Runs in the
// default GLib main context.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "hosts/common/SaverDriver.h"
#include "hosts/idle/AudioRule.h"
#include "hosts/idle/CornerRule.h"
#include "hosts/idle/DisplayPower.h"
#include "hosts/idle/FullscreenRule.h"
#include "hosts/idle/IdleSource.h"
#include "hosts/idle/LockCommand.h"
#include "hosts/idle/SourceId.h"

namespace quorvane::idle {

// Who inhibits idle now, or empty (Inhibitors::inhibitedBy in a session).
using InhibitQuery = std::function<std::string()>;

struct WatcherConfig {
  std::uint32_t idleSeconds = 300;
  std::optional<std::uint32_t> lockAfterSeconds;
  std::vector<std::string> lockCommand;
  // The values are the saved ones (not the command line's): follow the settings file's changes.
  bool followSavedIdle = false;
  bool followSavedLock = false;
  bool lockBeforeSleep = false;  // the lock command also runs before logind's sleeps
  // Once the saver has shown this long, the displays go off (--blank-after).
  std::optional<std::uint32_t> blankAfterSeconds = std::nullopt;
  // No saver while a sound server's output stream plays (--not-when-audio).
  bool notWhenAudio = false;
  // No saver over a focused fullscreen window (--not-when-fullscreen).
  bool notWhenFullscreen = false;
  // Hot corners (--corner): shown at a rest in a `now` corner, held back in a `never` one.
  std::vector<HotCorner> corners = {};
};

class IdleWatcher final : public IdleEvents, public SaverDisplay::Watcher {
 public:
  enum class State { Waiting, Showing };

  IdleWatcher(IdleSource& source, SaverDisplay& display, InhibitQuery inhibited,
              WatcherConfig config);
  ~IdleWatcher() override;
  IdleWatcher(const IdleWatcher&) = delete;
  IdleWatcher& operator=(const IdleWatcher&) = delete;

  // Starts the source; false with why.
  bool start(std::string* why);
  State state() const { return state_; }
  // Set once the source vanished: the saver is down and the mode should end with failure.
  const std::optional<std::string>& lost() const { return lost_; }
  // Runs once the source vanished (the runner quits its loop).
  void onLost(std::function<void()> callback) { lostCallback_ = std::move(callback); }
  // Runs with true when the user went idle and nothing inhibits it, with false when the user
  // is back (logind's idle hint).
  void onIdleHint(std::function<void(bool idle)> callback) { idleHint_ = std::move(callback); }
  // Runs when the saver goes up (true) or down (false).
  void onShowing(std::function<void(bool)> callback) { showingCallback_ = std::move(callback); }

  // Show now, inhibitors or not (a keybinding, `quorvane activate`, SIGUSR2).
  void activate();
  // Take it down now (`quorvane deactivate`), as input would.
  void deactivate();
  // SaverDisplay::Watcher: the saver's own input rule saw the user (a key, a click, motion
  // beyond the slop), or SIGUSR2 asks to show now.
  void inputSeen() override { deactivate(); }
  void showNow() override { activate(); }
  // An inhibit ended: show if the user went idle while it held.
  void inhibitReleased();
  // The session was locked by a locker that covers the screen (the saver goes down and does not
  // show), or unlocked (the next idle shows it again).
  void sessionLocked(bool locked);
  bool locked() const { return locked_; }

  // IdleEvents
  void idle() override;
  void active() override;
  void vanished(const std::string& why) override;

 private:
  void show();
  void hide();
  // Who holds the saver back now: an inhibitor, or a stream that plays.
  std::string heldBy();
  static gboolean onLockTime(gpointer data);
  static gboolean onBlankTime(gpointer data);
  static gboolean onRecheck(gpointer data);

  IdleSource& source_;
  SaverDisplay& display_;
  InhibitQuery inhibited_;
  WatcherConfig config_;
  std::unique_ptr<LockCommand> lock_;
  State state_ = State::Waiting;
  bool idlePending_ = false;  // idle came while inhibited
  bool failedOnce_ = false;
  bool locked_ = false;
  std::unique_ptr<AudioRule> audio_;
  std::unique_ptr<FullscreenRule> fullscreen_;
  std::unique_ptr<CornerRule> corners_;
  std::unique_ptr<DisplayPowerChoice> powerChoice_;
  std::unique_ptr<DisplayPower> power_;  // with --blank-after, where the display system has one
  bool blanked_ = false;
  bool toldRefused_ = false;  // the display system's refusal, said once
  SourceId blankTimer_;
  SourceId lockTimer_;
  SourceId recheckTimer_;
  std::optional<std::string> lost_;
  std::function<void()> lostCallback_;
  std::function<void(bool)> idleHint_;
  std::function<void(bool)> showingCallback_;
};

}  // namespace quorvane::idle
