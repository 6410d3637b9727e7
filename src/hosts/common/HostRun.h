// The life of a host that has a frame loop, the same for every such host: the signal pipe
// first (a stop asked for while starting is not lost), connect, the one-run settings and the
// seed before any view exists, the first frames, the loop; then, when a stop signal came at
// any point, the end by that signal, as a daemon that sent it expects.
#pragma once

#include <signal.h>

#include <utility>

#include "hosts/common/ApplyOptions.h"
#include "hosts/common/Options.h"
#include "hosts/common/SignalPipe.h"

namespace quorvane {

// Session(options, args..., SignalPipe&) offers open(), start() and loop(), each 0 or the exit
// status, and stopSignal(), the stop signal that ended its loop or 0.
template <typename Session, typename... Args>
int runHostSession(const Options& options, Args&&... args) {
  int stopSignal = 0;
  int status = 0;
  {
    SignalPipe signals;
    Session session(options, std::forward<Args>(args)..., signals);
    status = session.open();
    if (status == 0) {
      applyOptions(options);
      status = session.start();
    }
    if (status == 0) status = session.loop();
    stopSignal = session.stopSignal();
    // A stop that the loop did not take (it came while starting, or as the loop ended on its
    // own account) still ends us by that signal.
    for (int signo : signals.take()) {
      if (signo != SIGUSR1 && stopSignal == 0) stopSignal = signo;
    }
  }
  if (stopSignal != 0) reraise(stopSignal);
  return status;
}

}  // namespace quorvane
