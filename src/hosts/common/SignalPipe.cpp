#include "hosts/common/SignalPipe.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace quorvane {
namespace {

int writeEnd = -1;

void onSignal(int signo) {
  const int savedErrno = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  if (writeEnd >= 0) {
    [[maybe_unused]] ssize_t ignored = write(writeEnd, &byte, 1);
  }
  errno = savedErrno;
}

constexpr int kCaught[] = {SIGTERM, SIGINT, SIGHUP, SIGUSR1};

}  // namespace

SignalPipe::SignalPipe(bool showSignal) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  readEnd_.reset(fds[0]);
  writeEnd_.reset(fds[1]);
  writeEnd = writeEnd_.get();
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // Xlib's reads and writes carry on; the pipe wakes poll()
  for (int signo : kCaught) {
    Saved saved{signo, {}};
    if (sigaction(signo, &action, &saved.action) == 0) saved_.push_back(saved);
  }
  if (showSignal) {
    Saved saved{SIGUSR2, {}};
    if (sigaction(SIGUSR2, &action, &saved.action) == 0) saved_.push_back(saved);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  Saved saved{SIGPIPE, {}};
  if (sigaction(SIGPIPE, &ignore, &saved.action) == 0) saved_.push_back(saved);
}

SignalPipe::~SignalPipe() {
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

void reraise(int signo) {
  signal(signo, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signo);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signo);
  std::_Exit(128 + signo);  // only if the default action did not end us
}

}  // namespace quorvane
