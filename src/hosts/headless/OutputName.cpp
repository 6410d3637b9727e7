/*
 * Turns an output path into a format and, for PNG, an optional frame pattern. The extension is
 * settled first, since whether a pattern is allowed depends on it; each refusal goes through one
 * helper that fills `error` and returns none.
 */
#include "hosts/headless/OutputName.h"

#include <cctype>
#include <utility>

namespace quorvane::headless {
namespace {

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view end = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); i++) {
    // Only `text` is lowered, so `suffix` must be given in lower case. The cast matters because
    // tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(end[i])) != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<OutputName> parseOutputName(std::string_view path, std::string* error) {
  const auto fail = [&](std::string reason) -> std::optional<OutputName> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  if (path.empty() || path.back() == '/') {
    return fail("'" + std::string(path) + "' is not a file name");
  }
  OutputName name;
  name.path = std::string(path);
  if (endsWithIgnoringCase(path, ".png")) {
    name.format = OutputFormat::Png;
  } else if (endsWithIgnoringCase(path, ".gif")) {
    name.format = OutputFormat::Gif;
  } else if (endsWithIgnoringCase(path, ".webp")) {
    name.format = OutputFormat::Webp;
  } else {
    return fail("'" + std::string(path) + "' must end in .png, .gif or .webp");
  }
  std::string patternError;
  name.pattern = FramePattern::parse(path, &patternError);
  // No pattern and no error text means a plain name, so the text alone marks a refusal.
  if (!patternError.empty()) return fail(patternError);
  if (name.pattern) {
    if (name.format != OutputFormat::Png) {
      return fail("a %d pattern writes one PNG per frame, so it must end in .png");
    }
    name.format = OutputFormat::PngPerFrame;
  }
  return name;
}

}  // namespace quorvane::headless
