// `quorvane --idle`: the resident mode, from the choice of the idle source to the end. It
// blocks in one GLib main loop: the source, the inhibit service, the lock command's end, the
// control socket and the signals are all sources there, and nothing else wakes it while waiting.
#pragma once

#include "hosts/idle/IdleWatcher.h"

namespace quorvane::idle {

// Runs until SIGTERM, SIGINT or SIGHUP (the process then ends by that signal, the saver taken
// down first) or until the idle source vanishes (one line, kExitFailure). SIGUSR2 shows the
// saver now. Returns kExitFailure, after one line, when the session has no idle source or
// another instance runs.
int runIdle(const WatcherConfig& config, SaverDisplay& display);

}  // namespace quorvane::idle
