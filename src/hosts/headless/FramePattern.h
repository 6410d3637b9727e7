// The name of one PNG per frame: `quorvane render --output f%04d.png`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// Literal text around exactly one %d conversion, which may carry the flags 0, -, + or space and
// a width up to 99; beside it "%%" stands for a percent sign. A name without a %d is a plain
// file name, percent signs and all. The user's text is never handed to printf: format() builds
// the name itself.
class FramePattern {
 public:
  // None when the text holds no %d (a plain name); an error message in `error` when it holds
  // a malformed or a second conversion.
  static std::optional<FramePattern> parse(std::string_view text, std::string* error);
  std::string format(std::int64_t frame) const;
  // The frame whose file name (the last part of the path) is `leaf`, when the number lies in
  // that last part and the name is one format() gives; else none.
  std::optional<std::int64_t> frameNamed(std::string_view leaf) const;

  bool operator==(const FramePattern&) const = default;

 private:
  std::string prefix_, suffix_;  // with "%%" already turned into '%'
  std::string conversion_;       // e.g. "%04lld", built from the parsed flags and width
};

}  // namespace quorvane
