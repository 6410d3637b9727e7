#include "hosts/idle/IdleWatcher.h"

#include "platform/Log.h"

namespace quorvane::idle {
namespace {

// While an inhibit that sends no word when it ends (GNOME's, logind's) holds back an idle
// that has come, how often to ask again.
constexpr guint kRecheckSeconds = 10;

}  // namespace

IdleWatcher::IdleWatcher(IdleSource& source, SaverDisplay& display, InhibitQuery inhibited,
                         WatcherConfig config)
    : source_(source),
      display_(display),
      inhibited_(std::move(inhibited)),
      config_(std::move(config)) {
  if (config_.lockAfterSeconds) lock_ = std::make_unique<LockCommand>(config_.lockCommand);
  display_.setWatcher(this);
}

IdleWatcher::~IdleWatcher() {
  if (blanked_) power_->on();
  if (state_ == State::Showing) display_.hide();
  display_.setWatcher(nullptr);
}

bool IdleWatcher::start(std::string* why) {
  if (config_.blankAfterSeconds) {
    // A showing that begins before the choice is made is not blanked.
    powerChoice_ =
        chooseDisplayPower([this](std::unique_ptr<DisplayPower> power, const std::string& none) {
          power_ = std::move(power);
          if (power_) {
            NSLog("idle: the displays go off through %s after %u s", power_->name().c_str(),
                  *config_.blankAfterSeconds);
          } else {
            log::fault("--blank-after: this display system cannot turn the displays off (%s)",
                       none.c_str());
          }
        });
  }
  if (config_.notWhenAudio) {
    std::string none;
    audio_ = openAudioRule([this] { inhibitReleased(); }, &none);
    if (!audio_) log::fault("--not-when-audio: %s", none.c_str());
  }
  if (config_.notWhenFullscreen) {
    std::string none;
    fullscreen_ = chooseFullscreenRule([this] { inhibitReleased(); }, &none);
    if (fullscreen_) {
      NSLog("idle: not over a fullscreen window, through %s", fullscreen_->name().c_str());
    } else {
      log::fault("--not-when-fullscreen: %s", none.c_str());
    }
  }
  if (!config_.corners.empty()) {
    std::string none;
    corners_ = chooseCornerRule(config_.corners,
                                {[this] { activate(); }, [this] { inhibitReleased(); }}, &none);
    if (corners_) {
      std::string which;
      for (const HotCorner& each : config_.corners) {
        which += std::string(which.empty() ? "" : ", ") + cornerName(each.corner) +
                 (each.action == CornerAction::Now ? "=now" : "=never");
      }
      NSLog("idle: hot corners through %s: %s", corners_->name().c_str(), which.c_str());
    } else {
      log::fault("--corner: %s", none.c_str());
    }
  }
  return source_.start(config_.idleSeconds * 1000u, *this, why);
}

void IdleWatcher::idle() {
  if (state_ == State::Showing || lost_) return;
  // Under the lock an inhibit is not worth asking about: nothing shows either way.
  const std::string who = locked_ ? std::string() : heldBy();
  if (!who.empty()) {
    NSLog("idle: not showing, inhibited by %s", who.c_str());
    idlePending_ = true;
    // Nothing shows while it holds: the source need not look for input as if it did.
    source_.saverHidden();
    if (!recheckTimer_) recheckTimer_ = g_timeout_add_seconds(kRecheckSeconds, onRecheck, this);
    return;
  }
  if (idleHint_) idleHint_(true);
  show();
}

void IdleWatcher::active() {
  if (idleHint_) idleHint_(false);
  idlePending_ = false;
  recheckTimer_.reset();
  // Where the saver sees the input itself, its rule decides (a nudge of the pointer is not the
  // user back); the source's word ends only a showing that cannot see input.
  if (state_ == State::Showing && !display_.judgesInput()) hide();
}

void IdleWatcher::vanished(const std::string& why) {
  if (lost_) return;
  lost_ = why;
  if (state_ == State::Showing) hide();
  if (lostCallback_) lostCallback_();
}

void IdleWatcher::activate() {
  if (state_ == State::Showing || lost_) return;
  if (locked_) {
    NSLog("idle: not showing, the session is locked");
    return;
  }
  source_.expectActivity();
  show();
}

void IdleWatcher::deactivate() {
  if (idleHint_) idleHint_(false);
  if (state_ == State::Showing) hide();
}

void IdleWatcher::inhibitReleased() {
  if (!idlePending_ || state_ == State::Showing) return;
  idlePending_ = false;
  recheckTimer_.reset();
  idle();
}

void IdleWatcher::sessionLocked(bool locked) {
  if (locked == locked_) return;
  locked_ = locked;
  NSLog("idle: the session is %s", locked ? "locked" : "unlocked");
  if (!locked) return;
  // An idle held back by an inhibit is not shown under the lock either.
  idlePending_ = false;
  recheckTimer_.reset();
  if (state_ == State::Showing) hide();
}

std::string IdleWatcher::heldBy() {
  std::string who = inhibited_ ? inhibited_() : std::string();
  if (who.empty() && audio_) {
    const std::string playing = audio_->playing();
    if (!playing.empty()) who = "audio from " + playing;
  }
  if (who.empty() && fullscreen_) {
    const std::string window = fullscreen_->fullscreen();
    if (!window.empty()) who = "the fullscreen window of " + window;
  }
  if (who.empty() && corners_) {
    const std::string corner = corners_->holding();
    if (!corner.empty()) who = "the pointer in the " + corner + " corner";
  }
  return who;
}

void IdleWatcher::show() {
  idlePending_ = false;
  recheckTimer_.reset();
  if (locked_) {
    NSLog("idle: not showing, the session is locked");
    // Waiting starts again at the next input (the user unlocking).
    source_.saverHidden();
    return;
  }
  if (!display_.show()) {
    // The watcher goes on; the next idle tries again. Said once (and not beside the display's own
    // line), again only after a showing succeeded.
    if (!failedOnce_ && !display_.saidWhy()) {
      log::fault("the saver could not start; trying again at the next idle");
    }
    failedOnce_ = true;
    source_.saverHidden();
    return;
  }
  state_ = State::Showing;
  failedOnce_ = false;
  if (power_) blankTimer_ = g_timeout_add_seconds(*config_.blankAfterSeconds, onBlankTime, this);
  if (lock_) lockTimer_ = g_timeout_add_seconds(*config_.lockAfterSeconds, onLockTime, this);
  if (showingCallback_) showingCallback_(true);
}

void IdleWatcher::hide() {
  blankTimer_.reset();
  lockTimer_.reset();
  if (blanked_) {
    // Lit again before the saver goes, so the user does not come back to a dark desktop.
    power_->on();
    blanked_ = false;
  }
  display_.hide();
  state_ = State::Waiting;
  source_.saverHidden();
  if (showingCallback_) showingCallback_(false);
}

gboolean IdleWatcher::onLockTime(gpointer data) {
  auto* self = static_cast<IdleWatcher*>(data);
  self->lockTimer_.release();
  self->lock_->run();
  return G_SOURCE_REMOVE;
}

gboolean IdleWatcher::onBlankTime(gpointer data) {
  auto* self = static_cast<IdleWatcher*>(data);
  self->blankTimer_.release();
  // Refused: the saver goes on drawing on displays that stay lit.
  if (const std::string why = self->power_->refused(); !why.empty()) {
    if (!self->toldRefused_) log::fault("--blank-after: the displays stay on: %s", why.c_str());
    self->toldRefused_ = true;
    return G_SOURCE_REMOVE;
  }
  NSLog("idle: the displays go off");
  self->power_->off();
  self->blanked_ = true;
  self->display_.setDrawing(false);
  return G_SOURCE_REMOVE;
}

gboolean IdleWatcher::onRecheck(gpointer data) {
  auto* self = static_cast<IdleWatcher*>(data);
  if (!self->idlePending_) {
    self->recheckTimer_.release();
    return G_SOURCE_REMOVE;
  }
  if (!self->heldBy().empty()) return G_SOURCE_CONTINUE;
  self->recheckTimer_.release();
  if (self->idleHint_) self->idleHint_(true);
  self->show();
  return G_SOURCE_REMOVE;
}

}  // namespace quorvane::idle
