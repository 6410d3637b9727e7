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
