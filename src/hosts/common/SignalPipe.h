// Turns the signals a screen saver is stopped or reset with into bytes on a pipe, so that the
// frame loop's poll() wakes for them at once; the handler only writes one byte.
#pragma once

#include <signal.h>

#include <vector>

#include "platform/FileDescriptor.h"

namespace quorvane {

class SignalPipe {
 public:
  enum class Kind {
    // SIGTERM, SIGINT, SIGHUP and SIGUSR1 (a request: rebuild), SIGPIPE ignored (a dead X
    // connection must not kill us in the middle of a write).
    Saver,
    // The same and SIGUSR2 (a request: the resident mode's "show now").
    Resident,
    // `quorvane render`: every signal whose default action ends the process, other than the
    // faults, is a stop (SIGPIPE and SIGXFSZ too), one ignored at the start (nohup) stays
    // ignored, and none restarts what it interrupts (an open waiting for a FIFO's reader).
    Render,
  };
  // One instance at a time.
  explicit SignalPipe(Kind kind = Kind::Saver);
  // Puts back the dispositions it found.
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  bool ok() const { return readEnd_.valid(); }
  int fd() const { return readEnd_.get(); }
  // The signals that arrived since the last call, in order.
  std::vector<int> take();
  // The first stop signal since the pipe was made, or 0; async-signal-safe.
  static int stopArrived();
  // While on, a stop signal (all but SIGUSR1) ends the process by that signal at once, from
  // the handler: for calls that block with nothing of ours to free yet, such as connecting to a
  // display server that accepts and never answers.
  static void setStopAtOnce(bool on);
  // While on, a stop signal leaves the process kStopGraceMillis to free what it holds and end
  // by that signal itself; past that (a server that does not answer holds it in a wait for a
  // reply, or in its teardown) it dies of that signal from a SIGALRM handler. Off again when
  // the pipe goes.
  static void setStopGrace(bool on);
  static constexpr int kStopGraceMillis = 500;

 private:
  FileDescriptor readEnd_;
  FileDescriptor writeEnd_;
  struct Saved {
    int signo;
    struct sigaction action;
  };
  std::vector<Saved> saved_;
};

// The idle watcher takes SIGUSR1 and SIGUSR2 as requests, whose default action would end the
// process: held back from the first line of main until a SignalPipe of Kind::Resident takes them
// (they then arrive there), or let go again by a mode that does not take them.
void holdRequestSignals();
void releaseRequestSignals();

// Ends the process by `signo` with its default action, so that the parent sees death by that
// signal (WIFSIGNALED) rather than an exit status.
[[noreturn]] void reraise(int signo);

}  // namespace quorvane
