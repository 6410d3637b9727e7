/*
 * Turns an output name into literal text around one number conversion, and maps frame numbers to
 * names and back. parse() sorts the text into prefix, conversion and suffix; format() puts a frame
 * number between them. frameNamed() goes the other way: it strips the literal text and padding
 * loosely, then relies on format() to confirm the guess.
 */
#include "hosts/headless/FramePattern.h"

#include <cctype>
#include <cstdio>

#include "platform/StrictInteger.h"

namespace quorvane {

std::optional<FramePattern> FramePattern::parse(std::string_view text, std::string* error) {
  static constexpr const char* kRule =
      "a frame pattern holds exactly one %d (flags and a width up to 99 allowed, as in %04d); "
      "write %% for a percent sign beside it";
  FramePattern pattern;
  int conversions = 0;
  for (std::size_t i = 0; i < text.size(); i++) {
    std::string& literal = conversions == 0 ? pattern.prefix_ : pattern.suffix_;
    if (text[i] != '%') {
      literal += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      literal += '%';
      i++;
      continue;
    }
    // Zeros are taken as flags first, and repeated flags are dropped: "%004d" gives flags "0",
    // width "4" and the conversion "%04lld".
    std::size_t j = i + 1;
    std::string flags;
    while (j < text.size() && std::string_view("-+ 0").find(text[j]) != std::string_view::npos) {
      if (flags.find(text[j]) == std::string::npos) flags += text[j];
      j++;
    }
    std::string width;
    while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) width += text[j++];
    bool precision = false;
    while (j < text.size() &&
           (text[j] == '.' || std::isdigit(static_cast<unsigned char>(text[j])))) {
      precision = true;
      j++;
    }
    if (j >= text.size() || text[j] != 'd') {
      // Since i stays on the percent sign, the characters scanned past it are read again as
      // ordinary text.
      literal += '%';  // not a conversion: a percent sign of the name
      continue;
    }
    if (precision || width.size() > 2 || ++conversions > 1) {
      if (error) *error = "'" + std::string(text) + "': " + kRule;
      return std::nullopt;
    }
    pattern.conversion_ = "%" + flags + width + "lld";
    i = j;
  }
  if (conversions == 0) return std::nullopt;
  return pattern;
}

std::string FramePattern::format(std::int64_t frame) const {
  // A width of at most 99 bounds the padded number, so 128 bytes also hold the terminator.
  char number[128];
  // conversion_ is made only of the flags, width and length parse() accepted.
  std::snprintf(number, sizeof number, conversion_.c_str(), static_cast<long long>(frame));
  return prefix_ + number + suffix_;
}

std::optional<std::int64_t> FramePattern::frameNamed(std::string_view leaf) const {
  if (suffix_.find('/') != std::string::npos) return std::nullopt;
  // Without a slash, rfind gives npos, and adding 1 wraps to 0: the whole prefix is kept.
  const std::string_view prefix = std::string_view(prefix_).substr(prefix_.rfind('/') + 1);
  // The length test stops prefix and suffix from overlapping in the leaf, which would make the
  // subtraction below wrap.
  if (leaf.size() < prefix.size() + suffix_.size() || !leaf.starts_with(prefix) ||
      !leaf.ends_with(suffix_)) {
    return std::nullopt;
  }
  std::string_view number =
      leaf.substr(prefix.size(), leaf.size() - prefix.size() - suffix_.size());
  // The flags pad with blanks or zeros, or put a plus sign first; the number is what follows.
  while (!number.empty() && (number.front() == ' ' || number.front() == '+')) {
    number.remove_prefix(1);
  }
  while (number.size() > 1 && number.front() == '0') number.remove_prefix(1);
  while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
  const auto frame = parseStrictInteger<std::int64_t>(number);
  if (!frame || *frame < 0) return std::nullopt;
  // With "f%04d.png", "f7.png" yields 7 but formats as "f0007.png", so it is refused.
  const std::string name = format(*frame);
  if (name.size() < leaf.size() ||
      std::string_view(name).substr(name.size() - leaf.size()) != leaf) {
    return std::nullopt;
  }
  return frame;
}

}  // namespace quorvane
