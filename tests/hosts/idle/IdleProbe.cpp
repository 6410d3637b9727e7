// The idle mode as `quorvane --idle` runs it (the saver driver's loop, signals and resident
// mode) with a stub backend that only says what it would show: one line "show MS" or "hide MS"
// (CLOCK_MONOTONIC, milliseconds) for each change, so that tests against real compositors, X
// servers and buses see when the watcher shows and hides. Also the control command:
// `idle_probe activate|deactivate`.
//   idle_probe --idle SECONDS|--follow-saved [--lock-after SECONDS] [--lock-command CMD]
//              [--blank-after SECONDS] [--failing-shows N] [--slow-start MS]
//              [--lock-before-sleep]
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hosts/common/ExitStatus.h"
#include "hosts/common/IdleValues.h"
#include "hosts/common/Options.h"
#include "hosts/common/SaverDriver.h"
#include "hosts/common/SignalPipe.h"
#include "hosts/idle/ControlSocket.h"
#include "hosts/idle/IdleSession.h"
#include "platform/Log.h"

namespace {

using namespace quorvane;

double nowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

// No display: nothing to read, no view to draw, a line for each showing.
class PrintingBackend final : public SaverBackend {
 public:
  explicit PrintingBackend(int failing) : failing_(failing) {}
  int open() override { return 0; }
  int start() override { return 0; }
  void dispatch() override {}
  void drawFrame() override {}
  std::optional<pollfd> prepareWait() override { return pollfd{-1, 0, 0}; }
  void afterWait(short) override {}
  std::vector<ScreenSaverView*> views() override { return {}; }
  bool showViews() override {
    if (failing_ > 0) {
      --failing_;
      print("show-failed");
      return false;
    }
    shown_ = true;
    print("show");
    return true;
  }
  void hideViews() override {
    if (shown_) print("hide");
    shown_ = false;
  }

 private:
  static void print(const char* what) {
    std::printf("%s %.1f\n", what, nowMs());
    std::fflush(stdout);
  }
  int failing_;
  bool shown_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  holdRequestSignals();  // as quorvane's main does
  log::setVerbose(true);
  if (argc == 2 &&
      (std::strcmp(argv[1], "activate") == 0 || std::strcmp(argv[1], "deactivate") == 0)) {
    return idle::sendControl(argv[1]);
  }
  idle::WatcherConfig config;
  int failing = 0;
  bool haveIdle = false;
  std::string error;
  std::string lockCommand = idle::kDefaultLockCommand;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--lock-before-sleep") {
      config.lockBeforeSleep = true;
      continue;
    }
    if (option == "--follow-saved") {
      // The saved idle time and lock delay, followed as `quorvane --idle` without them does.
      config.idleSeconds = idle::savedIdleSeconds();
      config.lockAfterSeconds = idle::savedLockAfter();
      config.followSavedIdle = config.followSavedLock = true;
      haveIdle = true;
      continue;
    }
    if (i + 1 >= argc) {
      log::fault("%s needs a value", option.c_str());
      return kExitUsage;
    }
    const char* value = argv[++i];
    if (option == "--idle") {
      const auto seconds = idle::parseIdleSeconds(value, &error);
      if (!seconds) break;
      config.idleSeconds = *seconds;
      haveIdle = true;
    } else if (option == "--lock-after") {
      config.lockAfterSeconds = idle::parseLockAfter(value, &error);
      if (!config.lockAfterSeconds) break;
    } else if (option == "--blank-after") {
      config.blankAfterSeconds = idle::parseBlankAfter(value, &error);
      if (!config.blankAfterSeconds) break;
    } else if (option == "--lock-command") {
      lockCommand = value;
    } else if (option == "--failing-shows") {
      failing = std::atoi(value);
    } else if (option == "--slow-start") {
      // Stands for a start-up that takes a while (settings, a busy machine) before the watcher
      // is up.
      const long ms = std::atol(value);
      const timespec pause{ms / 1000, ms % 1000 * 1'000'000};
      nanosleep(&pause, nullptr);
    } else {
      error = "unknown option " + option;
      break;
    }
  }
  const auto lock = error.empty() ? idle::parseLockCommand(lockCommand, &error) : std::nullopt;
  if (!error.empty() || !lock || !haveIdle) {
    log::fault("%s", error.empty() ? "--idle SECONDS is needed" : error.c_str());
    return kExitUsage;
  }
  config.lockCommand = *lock;
  Options options;
  options.mode = Options::Mode::Idle;
  options.verbose = true;
  return idle::runIdleSaver(options, config, [failing](SaverDriver&) {
    return std::make_unique<PrintingBackend>(failing);
  });
}
