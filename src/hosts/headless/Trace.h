// The trace of `quorvane render --trace`: JSON Lines, one line per redraw, with every fill of
// that redraw in order, rectangles in view coordinates and colours as the view made them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hosts/headless/OutputFile.h"
#include "platform/Drawing.h"

namespace quorvane::headless {

// The shortest text that reads back to the same double ("0.1", "-0", "1e+300"); JSON has no
// infinities or NaN, so those are written as null.
void appendNumber(std::string& out, double value);

// {"frame":N,"fills":[{"x":X,"y":Y,"w":W,"h":H,"rgba":[R,G,B,A]},...]} and a newline; an HSB
// colour is written as "hsba":[H,S,B,A].
void appendTraceLine(std::string& out, std::int64_t frame, const std::vector<Fill>& fills);

// Where the trace goes: a file committed at the end, or standard output.
class TraceOutput {
 public:
  static constexpr std::size_t kFlushAt = 1 << 20;

  bool openFile(const std::string& path, std::string* error);
  void addRedraw(std::int64_t frame, const std::vector<Fill>& fills);
  std::uint64_t bytesWritten() const { return written_; }
  bool finish(std::string* error);

 private:
  void flush();

  std::unique_ptr<OutputFile> file_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

}  // namespace quorvane::headless
