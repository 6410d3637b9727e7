/*
 * Catches stop and request signals in one handler, which notes the first stop in file-level flags
 * and sends signal numbers down a pipe for take() to drain. The handler and the static setters
 * share those flags, which is why two pipes cannot live side by side. A stop can also end the
 * process without the frame loop, at once from the handler or from a SIGALRM timer, both through
 * reraise().
 */
#include "hosts/common/SignalPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvane {
namespace {

int writeEnd = -1;
volatile sig_atomic_t stopAtOnce = 0;
volatile sig_atomic_t stopGrace = 0;
volatile sig_atomic_t firstStop = 0;  // the first stop signal since the pipe was made
volatile sig_atomic_t requestsAreStops = 0;
struct sigaction alarmBefore {};

// 500 ms becomes 500000 microseconds, within tv_usec's limit of 999999; a grace of a second or
// more would need tv_sec. The interval stays zero, so the timer fires once.
void armGrace() {
  itimerval timer{};
  timer.it_value.tv_usec = SignalPipe::kStopGraceMillis * 1000;
  setitimer(ITIMER_REAL, &timer, nullptr);
}

void graceOver(int) {
  reraise(firstStop != 0 ? firstStop : SIGTERM);
}

void onSignal(int signo) {
  // SIGUSR1 (rebuild) and SIGUSR2 (show now) are requests, not stops.
  if ((signo != SIGUSR1 && signo != SIGUSR2) || requestsAreStops != 0) {
    // Only the first stop is kept and starts the timer, so repeated signals cannot extend the
    // grace time.
    const bool first = firstStop == 0;
    if (first) firstStop = signo;
    if (stopAtOnce != 0) reraise(signo);
    if (first && stopGrace != 0) armGrace();
  }
  // write() may change errno, which the interrupted code might be about to read.
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  if (writeEnd >= 0) {
    [[maybe_unused]] ssize_t ignored = write(writeEnd, &byte, 1);
  }
  errno = savedErrno;
}

std::vector<int> caughtBy(SignalPipe::Kind kind) {
  switch (kind) {
    case SignalPipe::Kind::Saver:
      return {SIGTERM, SIGINT, SIGHUP, SIGUSR1};
    case SignalPipe::Kind::Resident:
      return {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2};
    case SignalPipe::Kind::Render:
      break;
  }
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM,   SIGUSR1,
                              SIGUSR2, SIGPIPE, SIGALRM,   SIGXCPU,   SIGXFSZ,
                              SIGPOLL, SIGPROF, SIGVTALRM, SIGSTKFLT, SIGPWR};
  for (int signo = SIGRTMIN; signo <= SIGRTMAX; signo++) signals.push_back(signo);
  return signals;
}

}  // namespace

SignalPipe::SignalPipe(Kind kind) {
  firstStop = 0;
  requestsAreStops = kind == Kind::Render ? 1 : 0;
  int fds[2];
  // Made before the handlers go in, so the first signal already finds writeEnd. Non-blocking
  // matters at both ends: a full pipe cannot stall the handler, and an empty one ends take()'s
  // loop.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    readEnd_.reset(fds[0]);
    writeEnd_.reset(fds[1]);
    writeEnd = writeEnd_.get();
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // The saver's: Xlib's reads and writes carry on, and the pipe wakes poll().
  action.sa_flags = kind == Kind::Render ? 0 : SA_RESTART;
  for (int signo : caughtBy(kind)) {
    Saved saved{signo, {}};
    if (kind == Kind::Render &&
        (sigaction(signo, nullptr, &saved.action) != 0 || saved.action.sa_handler == SIG_IGN)) {
      continue;
    }
    if (sigaction(signo, &action, &saved.action) == 0) saved_.push_back(saved);
  }
  if (kind == Kind::Resident) releaseRequestSignals();  // what came meanwhile arrives now
  if (kind == Kind::Render) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  Saved saved{SIGPIPE, {}};
  if (sigaction(SIGPIPE, &ignore, &saved.action) == 0) saved_.push_back(saved);
}

SignalPipe::~SignalPipe() {
  // Comes before the loop: a Render pipe may have caught SIGALRM itself, and this puts that
  // handler back for the loop to replace with the original.
  setStopGrace(false);
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    sigaction(it->signo, &it->action, nullptr);
  }
  writeEnd = -1;  // before the members close the pipe
}

std::vector<int> SignalPipe::take() {
  std::vector<int> signals;
  if (!ok()) return signals;
  unsigned char buffer[64];
  for (;;) {
    const ssize_t n = read(readEnd_.get(), buffer, sizeof buffer);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) signals.push_back(buffer[i]);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  return signals;
}

int SignalPipe::stopArrived() {
  return firstStop;
}

void SignalPipe::setStopGrace(bool on) {
  // Turning it on twice would save graceOver as the action to put back.
  if (on == (stopGrace != 0)) return;
  if (on) {
    struct sigaction action {};
    action.sa_handler = graceOver;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, &alarmBefore);
    stopGrace = 1;
    if (firstStop != 0) armGrace();
  } else {
    // The flag goes first so that no stop can start the timer again; the timer goes before the old
    // action returns, as SIGALRM's default would end the process.
    stopGrace = 0;
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &alarmBefore, nullptr);
  }
}

void SignalPipe::setStopAtOnce(bool on) {
  stopAtOnce = on ? 1 : 0;
  // One that came before, and is still in the pipe, counts as well; the handler takes those
  // that come from now on.
  if (on && firstStop != 0) reraise(firstStop);
}

namespace {
void maskRequestSignals(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  sigprocmask(how, &set, nullptr);
}
}  // namespace

void holdRequestSignals() {
  maskRequestSignals(SIG_BLOCK);
}

void releaseRequestSignals() {
  maskRequestSignals(SIG_UNBLOCK);
}

// Async-signal-safe: signal, sigprocmask, raise and _Exit all are.
void reraise(int signo) {
  signal(signo, SIG_DFL);
  // Inside its own handler the signal is normally blocked, and raise() would only leave it
  // pending.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signo);
  std::_Exit(128 + signo);  // only if the default action did not end us
}

}  // namespace quorvane
