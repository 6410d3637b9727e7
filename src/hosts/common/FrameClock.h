// Frame deadlines on a fixed grid: frame k is due at start + k * interval, so late wake-ups
// never push later frames back (no drift), and a host that fell behind skips the frames it
// missed instead of drawing them in a burst.
#pragma once

#include <cstdint>

namespace quorvane {

// Nanoseconds of CLOCK_MONOTONIC.
std::int64_t monotonicNow();

// The interval a host animates a view at: the view's when it is a positive finite number of
// seconds, else 1/30 s; at least 1 ms, so a hostile view cannot make the host spin, and at most
// an hour.
double usableFrameInterval(double intervalSeconds);

class FrameClock {
 public:
  // The interval is made usable by usableFrameInterval.
  FrameClock(double intervalSeconds, std::int64_t start);

  // Whether a frame is due at `now`; when it is, the deadline moves to the next grid point
  // after `now`.
  bool due(std::int64_t now);
  std::int64_t deadline() const { return deadline_; }
  std::int64_t frameIndex() const { return index_; }
  std::int64_t interval() const { return interval_; }

 private:
  std::int64_t at(std::int64_t index) const;

  double intervalSeconds_;
  std::int64_t interval_;  // rounded, for arithmetic on the grid
  std::int64_t start_;
  std::int64_t index_ = 0;
  std::int64_t deadline_;
};

}  // namespace quorvane
