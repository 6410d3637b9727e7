// libxkbcommon's own messages (a keymap it cannot compile, an include it cannot find) go to the
// log as diagnostics, a few at a time: a compositor that keeps handing over a bad keymap must not
// flood standard error, as the library alone would.
#pragma once

#include <chrono>
#include <cstdint>

struct xkb_context;

namespace quorvane::wayland {

// At most kBurst lines in any window of kWindow; what it holds back is counted in one line when
// the next window opens.
class LogRateLimit {
 public:
  static constexpr int kBurst = 10;
  static constexpr std::chrono::seconds kWindow{10};
  using Clock = std::chrono::steady_clock;

  // Whether a line may be written now; `held` is set to the lines held back before it, once.
  bool allow(Clock::time_point now, std::uint64_t& held);

 private:
  Clock::time_point windowStart_{};
  bool started_ = false;
  int written_ = 0;
  std::uint64_t held_ = 0;
};

// Sends the context's messages to the log, under one limit shared by every context.
void routeXkbLog(xkb_context* context);

}  // namespace quorvane::wayland
