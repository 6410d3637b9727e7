// The idle mode's GLib main context inside another program's poll() loop (the saver driver's,
// while the saver shows): prepare() gives the fds and the timeout to add to that poll, dispatch()
// hands back what poll() saw and runs the sources that are ready.
#pragma once

#include <glib.h>
#include <poll.h>

#include <vector>

namespace quorvane::idle {

class MainContextPoll {
 public:
  // The default context (the idle mode's sources are there) when none is given. Holds it
  // (g_main_context_acquire) for its life.
  explicit MainContextPoll(GMainContext* context = nullptr);
  ~MainContextPoll();
  MainContextPoll(const MainContextPoll&) = delete;
  MainContextPoll& operator=(const MainContextPoll&) = delete;

  // The fds to poll, appended to `fds` from index `first` on (returned), and the timeout in
  // milliseconds that the context needs (-1: none), folded into `timeoutMs` (the smaller wins).
  std::size_t prepare(std::vector<pollfd>& fds, int& timeoutMs);
  // After poll(): the same vector, with revents filled in; runs what is ready.
  void dispatch(const std::vector<pollfd>& fds, std::size_t first);

 private:
  GMainContext* context_;
  std::vector<GPollFD> glibFds_;
  gint priority_ = 0;
};

}  // namespace quorvane::idle
