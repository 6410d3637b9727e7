/*
 * Splits one iteration of a GLib main loop in two, so that a foreign poll() can sit in the middle.
 * prepare() keeps the priority and the fd list that dispatch() needs for its check, so the two
 * must be called in pairs, on the same vector.
 */
#include "hosts/idle/MainContextPoll.h"

namespace quorvane::idle {

MainContextPoll::MainContextPoll(GMainContext* context)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())) {
  g_main_context_acquire(context_);
}

MainContextPoll::~MainContextPoll() {
  g_main_context_release(context_);
  g_main_context_unref(context_);
}

std::size_t MainContextPoll::prepare(std::vector<pollfd>& fds, int& timeoutMs) {
  g_main_context_prepare(context_, &priority_);
  gint timeout = -1;
  glibFds_.resize(std::max<std::size_t>(glibFds_.size(), 8));
  for (;;) {
    // The query returns the count it needs even when the array is too short: with room for 8 and
    // 11 needed, the array grows to 11 and the query runs again.
    const gint needed = g_main_context_query(context_, priority_, &timeout, glibFds_.data(),
                                             static_cast<gint>(glibFds_.size()));
    if (static_cast<std::size_t>(needed) <= glibFds_.size()) {
      glibFds_.resize(static_cast<std::size_t>(needed));
      break;
    }
    glibFds_.resize(static_cast<std::size_t>(needed));
  }
  const std::size_t first = fds.size();
  for (const GPollFD& fd : glibFds_) {
    fds.push_back({fd.fd, static_cast<short>(fd.events), 0});
  }
  if (timeout >= 0 && (timeoutMs < 0 || timeout < timeoutMs)) timeoutMs = timeout;
  return first;
}

void MainContextPoll::dispatch(const std::vector<pollfd>& fds, std::size_t first) {
  for (std::size_t i = 0; i < glibFds_.size() && first + i < fds.size(); ++i) {
    glibFds_[i].revents = static_cast<gushort>(fds[first + i].revents);
  }
  if (g_main_context_check(context_, priority_, glibFds_.data(),
                           static_cast<gint>(glibFds_.size()))) {
    g_main_context_dispatch(context_);
  }
}

}  // namespace quorvane::idle
