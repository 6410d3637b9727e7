// One compositor started as the tests start theirs, for the bench scripts (bench/compositors.py),
// so that there is one way of starting each:
//   wayland_compositor KIND WIDTHxHEIGHT [RENDERER [SCALE]]
// KIND is sway, weston or kwin; RENDERER sway's (pixman, gles2), weston's (pixman, gl) or KWin's
// (qpainter, gl); SCALE KWin's. Once it runs: a client's environment as NAME=VALUE lines, the
// compositor's PID=N, and "ready". A line "log" on standard input is answered with the
// compositor's output so far and "end of log"; the end of input, SIGTERM, SIGINT or SIGHUP stop
// it. When it does not start: one line and exit status 1.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "hosts/wayland/WaylandTestSupport.h"

namespace {

using quorvane::testing::Compositor;

int usage() {
  std::fprintf(stderr,
               "usage: wayland_compositor sway|weston|kwin WIDTHxHEIGHT [RENDERER [SCALE]]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string kind = argv[1];
  Compositor::Config config;
  if (kind == "sway") {
    config.kind = Compositor::Kind::Sway;
  } else if (kind == "weston") {
    config.kind = Compositor::Kind::Weston;
  } else if (kind == "kwin") {
    config.kind = Compositor::Kind::KWin;
  } else {
    return usage();
  }
  if (std::sscanf(argv[2], "%dx%d", &config.width, &config.height) != 2) return usage();
  if (argc > 3) config.renderer = argv[3];
  if (argc > 4) config.scale = std::atof(argv[4]);

  // The stop signals are taken from a signalfd, so that the compositor is stopped as it must be.
  sigset_t stops;
  sigemptyset(&stops);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, signo);
  sigprocmask(SIG_BLOCK, &stops, nullptr);
  const int signals = signalfd(-1, &stops, SFD_CLOEXEC);

  Compositor compositor(config);
  const std::string why =
      !compositor.skipReason().empty() ? compositor.skipReason() : compositor.failure();
  if (!why.empty()) {
    std::fprintf(stderr, "error: %s did not start: %s\n", kind.c_str(), why.c_str());
    return 1;
  }
  for (const auto& [name, value] : compositor.env()) std::cout << name << '=' << value << '\n';
  std::cout << "PID=" << compositor.compositorPid() << "\nready" << std::endl;

  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
  std::string pending;
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;
    if ((fds[1].revents & POLLIN) != 0) break;
    if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    char chunk[256];
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      if (pending.substr(0, end) == "log") {
        std::cout << compositor.process().output() << "\nend of log" << std::endl;
      }
      pending.erase(0, end + 1);
    }
  }
  return 0;
}
