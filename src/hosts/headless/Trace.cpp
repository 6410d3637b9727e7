/*
 * Builds trace lines by appending to the caller's string, so one buffer can gather several
 * redraws. A redraw without fills still gets its line: frame 3 gives {"frame":3,"fills":[]}.
 */
#include "hosts/headless/Trace.h"

#include <charconv>
#include <cmath>

namespace quorvane::headless {

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 leave room. to_chars writes no terminator, hence the append up to result.ptr.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendTraceLine(std::string& out, std::int64_t frame, const std::vector<Fill>& fills) {
  out += "{\"frame\":";
  out += std::to_string(frame);
  out += ",\"fills\":[";
  bool first = true;
  for (const Fill& fill : fills) {
    if (!first) out += ',';
    first = false;
    out += "{\"x\":";
    appendNumber(out, fill.rect.origin.x);
    out += ",\"y\":";
    appendNumber(out, fill.rect.origin.y);
    out += ",\"w\":";
    appendNumber(out, fill.rect.size.width);
    out += ",\"h\":";
    appendNumber(out, fill.rect.size.height);
    out += fill.color.model == DeviceColor::Model::HSB ? ",\"hsba\":[" : ",\"rgba\":[";
    for (std::size_t i = 0; i < fill.color.components.size(); i++) {
      if (i > 0) out += ',';
      appendNumber(out, fill.color.components[i]);
    }
    out += "]}";
  }
  out += "]}\n";
}

}  // namespace quorvane::headless
