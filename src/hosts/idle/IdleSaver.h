// `quorvane --idle` with the real saver: the watcher's sources run inside the saver driver's
// poll loop (MainContextPoll), and each showing makes new views through the driver's backend,
// which stays connected between showings with no view and no clock.
#pragma once

#include <functional>
#include <memory>

#include "hosts/common/SaverDriver.h"
#include "hosts/idle/IdleRun.h"
#include "hosts/idle/MainContextPoll.h"

namespace quorvane::idle {

class IdleSaver final : public SaverDriver::Resident, public SaverDisplay {
 public:
  explicit IdleSaver(const WatcherConfig& config);
  ~IdleSaver() override;

  // SaverDriver::Resident
  int begin(SaverDriver& driver) override;
  void prepare(std::vector<pollfd>& fds, int& timeoutMs) override;
  void dispatch(const std::vector<pollfd>& fds, std::size_t first) override;
  void showNow() override;
  void dismissed() override;
  void end() override;

  // SaverDisplay
  bool show() override;
  void hide() override;
  void setDrawing(bool drawing) override;
  bool seesInput() const override { return true; }

 private:
  SaverDriver* driver_ = nullptr;
  IdleSession session_;
  std::unique_ptr<MainContextPoll> context_;
  bool shown_ = false;
};

// Runs the idle mode with the saver drawn by `makeBackend`'s backend: the exit status, or the
// process ends by the signal that stopped it.
int runIdleSaver(const Options& options, const WatcherConfig& config,
                 const std::function<std::unique_ptr<SaverBackend>(SaverDriver&)>& makeBackend);

}  // namespace quorvane::idle
