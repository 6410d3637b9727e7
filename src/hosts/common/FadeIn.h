// The gentle start of an idle showing: the saver's opacity goes from 0 to 1 over the fade's
// length, counted from the first frame that asks, so that a compositor slow to configure the
// surfaces does not eat into it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace quorvane {

class FadeIn {
 public:
  explicit FadeIn(std::int64_t lengthNanos) : length_(lengthNanos) {}

  // The opacity of a frame shown at `now`, 0 to 1; the first call starts the fade.
  double opacity(std::int64_t now) {
    if (!start_) start_ = now;
    if (length_ <= 0) return 1;
    return std::clamp(static_cast<double>(now - *start_) / static_cast<double>(length_), 0.0, 1.0);
  }

 private:
  std::int64_t length_;
  std::optional<std::int64_t> start_;
};

// The fade of an idle showing, in nanoseconds: none when it is 0 (the saver shows at once).
inline std::optional<FadeIn> fadeFor(std::uint32_t milliseconds) {
  if (milliseconds == 0) return std::nullopt;
  return FadeIn(std::int64_t{milliseconds} * 1'000'000);
}

}  // namespace quorvane
