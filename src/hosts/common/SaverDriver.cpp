#include "hosts/common/SaverDriver.h"

#include <signal.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "hosts/common/ApplyOptions.h"
#include "hosts/common/Options.h"
#include "platform/Log.h"
#include "platform/ScreenSaverView.h"

namespace quorvane {

SaverDriver::SaverDriver() = default;

SaverDriver::SaverDriver(Resident& resident)
    : resident_(&resident), signals_(SignalPipe::Kind::Resident) {
  repeats_.emplace();
}

int SaverDriver::run(const Options& options, SaverBackend& backend) {
  backend_ = &backend;
  // Connecting may wait on a server that never answers; nothing needs freeing yet, so a stop
  // ends us there and then (one that came before it, too).
  SignalPipe::setStopAtOnce(true);
  int status = backend.open();
  SignalPipe::setStopAtOnce(false);
  // From now on a stop frees what we hold first, unless the server holds us in a wait.
  SignalPipe::setStopGrace(true);
  if (status == 0) {
    applyOptions(options);
    status = backend.start();
  }
  if (status == 0 && resident_ != nullptr) status = resident_->begin(*this);
  if (status == 0) status = status_;
  if (status == 0 && !stopping()) status = loop();
  // A stop that the loop did not take (it came while starting, or as the loop ended on its own
  // account) still ends us by that signal.
  takeSignals();
  if (resident_ != nullptr) resident_->end();
  watcher_ = nullptr;
  backend.finish(stopSignal_ != 0);
  backend_ = nullptr;
  return status != 0 ? status : status_;
}

void SaverDriver::fail(int status) {
  if (resident_ != nullptr && showing_ && status == kExitUsage) {
    // A view that cannot be made or follow a change ends this showing, not the resident mode.
    inputPending_ = true;
    showingFailed_ = true;
    return;
  }
  if (status_ == 0) status_ = status;
}

void SaverDriver::inputEnds() {
  if (resident_ != nullptr) {
    inputPending_ = showing_;
  } else {
    quit_ = true;
  }
}

bool SaverDriver::show() {
  if (backend_ == nullptr || stopping()) return false;
  inputPending_ = false;
  showing_ = true;
  showingFailed_ = false;
  const std::size_t faults = log::faultCount();
  if (backend_->showViews()) {
    NSLog("idle: saver shown");
    return true;
  }
  saidWhy_ = log::faultCount() != faults;
  showingFailed_ = true;
  hide();  // what was made of them
  return false;
}

void SaverDriver::hide() {
  inputPending_ = false;
  if (showing_) NSLog("idle: saver taken down");
  if (showing_ && !showingFailed_ && repeats_) repeats_->clear();
  showing_ = false;
  paused_ = false;
  if (backend_ != nullptr) backend_->hideViews();
  // Nothing is drawn until the next showing, whose first view starts a new clock.
  clock_.reset();
  settleAt_.reset();
}

void SaverDriver::resized() {
  settleAt_ = monotonicNow() + kSettleNanos;
}

void SaverDriver::keyPressed(std::uint32_t keysym) {
  switch (static_cast<Keysym>(keysym)) {
    case Keysym::Escape:
    case Keysym::q:
    case Keysym::Q:
      quit_ = true;
      break;
    case Keysym::F11:
      if (backend_ != nullptr) backend_->toggleFullscreen();
      break;
  }
}

void SaverDriver::viewMade(const ScreenSaverView& view) {
  if (clock_) return;
  const std::int64_t now = monotonicNow();
  clock_.emplace(view.animationTimeInterval(), now);
  clock_->due(now);  // its first frame was drawn as it was made
}

void SaverDriver::takeSignals() {
  for (int signo : signals_.take()) {
    if (signo == SIGUSR1) {
      rebuildBars();  // xsecurelock's reset
    } else if (signo == SIGUSR2 && resident_ != nullptr) {
      if (watcher_ != nullptr) watcher_->showNow();
    } else if (stopSignal_ == 0) {
      stopSignal_ = signo;
    }
  }
}

void SaverDriver::rebuildBars() {
  if (backend_ == nullptr) return;
  for (ScreenSaverView* view : backend_->views()) view->viewDidMoveToWindow();
}

int SaverDriver::loop() {
  SaverBackend& backend = *backend_;
  fpsMeter_ = FpsMeter(monotonicNow());
  for (;;) {
    takeSignals();
    if (stopping()) break;
    backend.dispatch();
    if (stopping()) break;
    if (inputPending_) {
      inputPending_ = false;
      if (watcher_ != nullptr) {
        watcher_->inputSeen();
      } else {
        hide();
      }
      if (stopping()) break;
    }

    const std::int64_t now = monotonicNow();
    if (clock_ && !paused_) {
      const std::int64_t deadline = clock_->deadline();
      if (clock_->due(now)) {
        backend.drawFrame();
        fpsChanged_ = false;
        frameLog_.frame(deadline, now, monotonicNow());
        fpsMeter_.frame();
        if (stopping()) break;
      }
    }
    if (fpsMeter_.update(now)) fpsChanged_ = true;
    if (settleAt_ && now >= *settleAt_) {
      settleAt_.reset();
      if (!backend.settle()) rebuildBars();
    }

    const std::optional<pollfd> display = backend.prepareWait();
    if (display) wait(*display, now);
  }
  return status_;
}

// The one wait: the display's fd, the signal pipe and a resident mode's own fds, until the next
// frame or the end of the settle. With no view there is no deadline (a resident mode's sources
// may bring one), so a hidden resident mode costs nothing while it waits.
void SaverDriver::wait(pollfd display, std::int64_t now) {
  std::optional<std::int64_t> wake;
  if (clock_ && !paused_) wake = clock_->deadline();
  if (settleAt_) wake = std::min(wake.value_or(*settleAt_), *settleAt_);
  if (!wake && resident_ == nullptr) wake = now + 1'000'000'000;
  fds_.assign({display, {signals_.ok() ? signals_.fd() : -1, POLLIN, 0}});
  fds_[0].revents = 0;
  if (resident_ != nullptr) {
    int timeoutMs = -1;
    resident_->prepare(fds_, timeoutMs);
    if (timeoutMs >= 0) {
      const std::int64_t at = now + std::int64_t{timeoutMs} * 1'000'000;
      wake = std::min(wake.value_or(at), at);
    }
  }
  const std::int64_t before = monotonicNow();
  timespec timeout{};
  if (wake) {
    const std::int64_t left = std::max<std::int64_t>(*wake - before, 0);
    timeout = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
  }
  const int ready = ppoll(fds_.data(), fds_.size(), wake ? &timeout : nullptr, nullptr);
  fpsMeter_.waited(monotonicNow() - before);
  if (ready <= 0) {
    for (pollfd& fd : fds_) fd.revents = 0;
  }
  backend_->afterWait(fds_[0].revents);
  if (resident_ != nullptr) resident_->dispatch(fds_, 2);
}

int runSaver(const Options& options,
             const std::function<std::unique_ptr<SaverBackend>(SaverDriver&)>& makeBackend,
             SaverDriver::Resident* resident) {
  int stopSignal = 0;
  int status = 0;
  {
    std::optional<SaverDriver> owned;
    if (resident != nullptr) {
      owned.emplace(*resident);
    } else {
      owned.emplace();
    }
    SaverDriver& driver = *owned;
    std::unique_ptr<SaverBackend> backend = makeBackend(driver);
    status = driver.run(options, *backend);
    stopSignal = driver.stopSignal();
  }
  if (stopSignal != 0) reraise(stopSignal);
  return status;
}

}  // namespace quorvane
