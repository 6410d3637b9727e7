#include "hosts/common/SaverDriver.h"

#include <signal.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "hosts/common/ApplyOptions.h"
#include "hosts/common/Options.h"
#include "platform/ScreenSaverView.h"

namespace quorvane {

SaverDriver::SaverDriver() = default;

SaverDriver::SaverDriver(Resident& resident) : resident_(&resident), signals_(true) {}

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
  backend.finish(stopSignal_ != 0);
  backend_ = nullptr;
  return status != 0 ? status : status_;
}

void SaverDriver::fail(int status) {
  if (resident_ != nullptr && showing_ && status == kExitUsage) {
    // A view that cannot be made or follow a change ends this showing, not the resident mode.
    dismissPending_ = true;
    return;
  }
  if (status_ == 0) status_ = status;
}

void SaverDriver::inputEnds() {
  if (resident_ != nullptr) {
    dismissPending_ = true;
  } else {
    quit_ = true;
  }
}

bool SaverDriver::showViews() {
  if (backend_ == nullptr) return false;
  dismissPending_ = false;
  showing_ = true;
  if (backend_->showViews()) return true;
  hideViews();  // what was made of them
  return false;
}

void SaverDriver::hideViews() {
  dismissPending_ = false;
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
      resident_->showNow();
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
    if (dismissPending_) {
      dismissPending_ = false;
      resident_->dismissed();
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
      rebuildBars();
    }

    const std::optional<pollfd> display = backend.prepareWait();
    if (!display) continue;
    if (resident_ != nullptr) {
      waitResident(*display, now);
      continue;
    }
    std::int64_t wake = clock_ ? clock_->deadline() : now + 1'000'000'000;
    if (settleAt_) wake = std::min(wake, *settleAt_);
    const std::int64_t before = monotonicNow();
    const std::int64_t wait = std::max<std::int64_t>(wake - before, 0);
    timespec timeout{static_cast<time_t>(wait / 1'000'000'000),
                     static_cast<long>(wait % 1'000'000'000)};
    pollfd fds[2] = {*display, {signals_.fd(), POLLIN, 0}};
    fds[0].revents = 0;
    const int ready = ppoll(fds, signals_.ok() ? 2 : 1, &timeout, nullptr);
    fpsMeter_.waited(monotonicNow() - before);
    backend.afterWait(ready > 0 ? fds[0].revents : 0);
  }
  return status_;
}

// The resident mode's wait: with no views there is no deadline at all, only the display, the
// signals and the resident's own sources (and their timeouts), so waiting costs nothing.
void SaverDriver::waitResident(pollfd display, std::int64_t now) {
  int timeoutMs = -1;
  const bool drawing = clock_ && !paused_;
  if (drawing || settleAt_) {
    std::int64_t wake = drawing ? clock_->deadline() : *settleAt_;
    if (settleAt_) wake = std::min(wake, *settleAt_);
    const std::int64_t wait = std::max<std::int64_t>(wake - now, 0);
    timeoutMs = static_cast<int>((wait + 999'999) / 1'000'000);
  }
  std::vector<pollfd> fds{display, {signals_.fd(), POLLIN, 0}};
  fds[0].revents = 0;
  if (!signals_.ok()) fds[1].fd = -1;  // poll skips it
  resident_->prepare(fds, timeoutMs);
  const std::int64_t before = monotonicNow();
  const int ready = poll(fds.data(), fds.size(), timeoutMs);
  fpsMeter_.waited(monotonicNow() - before);
  backend_->afterWait(ready > 0 ? fds[0].revents : 0);
  if (ready < 0) {
    for (pollfd& fd : fds) fd.revents = 0;
  }
  resident_->dispatch(fds, 2);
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
