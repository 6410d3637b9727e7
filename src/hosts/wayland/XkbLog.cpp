/*
 * Passes libxkbcommon's messages on to NSLog, at most kBurst in a window of kWindow, counting the
 * rest.
 */
#include "hosts/wayland/XkbLog.h"

#include <xkbcommon/xkbcommon.h>

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/Log.h"

namespace quorvane::wayland {

// A window opens at the first message after the last one ran out. Only that call gets the count of
// refused messages, which is cleared here, so the caller must report it; after a flood it waits
// for the next message.
bool LogRateLimit::allow(Clock::time_point now, std::uint64_t& held) {
  held = 0;
  if (!started_ || now - windowStart_ >= kWindow) {
    held = held_;
    held_ = 0;
    started_ = true;
    windowStart_ = now;
    written_ = 0;
  }
  if (written_ >= kBurst) {
    held_++;
    return false;
  }
  written_++;
  return true;
}

namespace {

// Seats come and go with their contexts; the flood they can make together is what is limited.
LogRateLimit& sharedLimit() {
  static LogRateLimit limit;
  return limit;
}

__attribute__((format(printf, 3, 0))) void xkbLog(xkb_context*, xkb_log_level, const char* format,
                                                  va_list args) {
  std::uint64_t held = 0;
  if (!sharedLimit().allow(LogRateLimit::Clock::now(), held)) return;
  if (held > 0) NSLog("libxkbcommon: %" PRIu64 " more messages not shown", held);
  // A longer message is cut to 511 characters and the terminator.
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && line.back() == '\n') line.pop_back();
  NSLog("libxkbcommon: %s", line.c_str());
}

}  // namespace

void routeXkbLog(xkb_context* context) {
  if (context != nullptr) xkb_context_set_log_fn(context, xkbLog);
}

}  // namespace quorvane::wayland
