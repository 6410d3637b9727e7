#include "hosts/idle/IdleSaver.h"

#include "hosts/common/ExitStatus.h"
#include "platform/Log.h"

namespace quorvane::idle {

IdleSaver::IdleSaver(const WatcherConfig& config) : session_(config, *this) {}

IdleSaver::~IdleSaver() = default;

int IdleSaver::begin(SaverDriver& driver) {
  driver_ = &driver;
  context_ = std::make_unique<MainContextPoll>();
  session_.onLost([this] {
    // The display going takes the source with it: one line, whichever of them saw it first.
    if (!driver_->stopping()) log::fault("%s", session_.watcher().lost()->c_str());
    driver_->fail(kExitFailure);
  });
  std::string why;
  if (!session_.begin(&why)) {
    log::fault("%s", why.c_str());
    return kExitFailure;
  }
  return 0;
}

void IdleSaver::prepare(std::vector<pollfd>& fds, int& timeoutMs) {
  context_->prepare(fds, timeoutMs);
}

void IdleSaver::dispatch(const std::vector<pollfd>& fds, std::size_t first) {
  context_->dispatch(fds, first);
}

void IdleSaver::showNow() {
  if (session_.running()) session_.watcher().activate();
}

void IdleSaver::dismissed() {
  if (session_.running()) session_.watcher().dismissed();
}

void IdleSaver::end() {
  // Before the driver goes and before a stopping signal ends the process: the views down, the
  // control socket removed, the bus names given back.
  session_.close();
  if (shown_) hide();
  context_.reset();
  driver_ = nullptr;
}

bool IdleSaver::show() {
  if (driver_ == nullptr || driver_->stopping()) return false;
  shown_ = driver_->showViews();
  if (shown_) NSLog("idle: saver shown");
  return shown_;
}

void IdleSaver::hide() {
  if (driver_ != nullptr) driver_->hideViews();
  if (shown_) NSLog("idle: saver taken down");
  shown_ = false;
}

void IdleSaver::setDrawing(bool drawing) {
  if (driver_ != nullptr) driver_->pauseFrames(!drawing);
}

int runIdleSaver(const Options& options, const WatcherConfig& config,
                 const std::function<std::unique_ptr<SaverBackend>(SaverDriver&)>& makeBackend) {
  IdleSaver saver(config);
  return runSaver(options, makeBackend, &saver);
}

}  // namespace quorvane::idle
