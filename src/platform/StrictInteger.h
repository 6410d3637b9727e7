// The one parser of integers that people and files hand us: the whole text is one number in
// the given base, with a '-' only where the type is signed. No blanks, no '+', no "0x", and a
// value out of the type's range is refused, never clamped.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace quorvane {

template <class Int>
std::optional<Int> parseStrictInteger(std::string_view text, int base = 10) {
  if (text.empty()) return std::nullopt;
  Int value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace quorvane
