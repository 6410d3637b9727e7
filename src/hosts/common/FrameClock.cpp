#include "hosts/common/FrameClock.h"

#include <time.h>

#include <algorithm>
#include <cmath>

namespace quorvane {

std::int64_t monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double usableFrameInterval(double intervalSeconds) {
  return std::isfinite(intervalSeconds) && intervalSeconds > 0
             ? std::clamp(intervalSeconds, 0.001, 3600.0)
             : 1.0 / 30.0;
}

FrameClock::FrameClock(double intervalSeconds, std::int64_t start)
    : intervalSeconds_(usableFrameInterval(intervalSeconds)),
      interval_(std::llround(intervalSeconds_ * 1e9)),
      start_(start),
      deadline_(start) {}

// Computed from the index rather than summed, so rounding never accumulates.
std::int64_t FrameClock::at(std::int64_t index) const {
  return start_ + std::llround(static_cast<double>(index) * intervalSeconds_ * 1e9);
}

bool FrameClock::due(std::int64_t now) {
  if (now < deadline_) return false;
  index_ += 1;
  deadline_ = at(index_);
  if (deadline_ <= now) {
    // More than a whole interval late (a loaded machine, a suspended process): resume on the
    // grid after now.
    index_ = (now - start_) / interval_ + 1;
    deadline_ = at(index_);
    while (deadline_ <= now) deadline_ = at(++index_);
  }
  return true;
}

}  // namespace quorvane
