// Turns the signals a screen saver is stopped or reset with into bytes on a pipe, so that the
// frame loop's poll() wakes for them at once; the handler only writes one byte.
#pragma once

#include <signal.h>

#include <vector>

#include "platform/FileDescriptor.h"

namespace quorvane {

class SignalPipe {
 public:
  // Catches SIGTERM, SIGINT, SIGHUP and SIGUSR1 and ignores SIGPIPE (a dead X connection must
  // not kill us in the middle of a write). One instance at a time.
  SignalPipe() : SignalPipe(false) {}
  // With `showSignal`, SIGUSR2 too (the resident mode's "show now").
  explicit SignalPipe(bool showSignal);
  // Puts back the dispositions it found.
  ~SignalPipe();
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  bool ok() const { return readEnd_.valid(); }
  int fd() const { return readEnd_.get(); }
  // The signals that arrived since the last call, in order.
  std::vector<int> take();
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

// Ends the process by `signo` with its default action, so that the parent sees death by that
// signal (WIFSIGNALED) rather than an exit status.
[[noreturn]] void reraise(int signo);

}  // namespace quorvane
