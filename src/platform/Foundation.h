// Geometry and boxed values shared by the module and the hosts.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvane {

// View coordinates: origin bottom-left, y upward, in points.
struct NSPoint {
  double x = 0;
  double y = 0;
  bool operator==(const NSPoint&) const = default;
};

struct NSSize {
  double width = 0;
  double height = 0;
  bool operator==(const NSSize&) const = default;
};

struct NSRect {
  NSPoint origin;
  NSSize size;
  bool operator==(const NSRect&) const = default;
};

inline NSRect NSMakeRect(double x, double y, double w, double h) {
  return {{x, y}, {w, h}};
}
inline NSPoint NSMakePoint(double x, double y) {
  return {x, y};
}

// A boxed integer, as the preferences store keeps it.
class NSNumber {
 public:
  static NSNumber numberWithLong(std::int64_t value) { return NSNumber(value); }
  std::int64_t longLongValue() const { return value_; }
  bool operator==(const NSNumber&) const = default;

 private:
  explicit NSNumber(std::int64_t value) : value_(value) {}
  std::int64_t value_;
};

// An ordered, growable list of single-precision hues; generators append to it.
using HueArray = std::vector<float>;

}  // namespace quorvane
