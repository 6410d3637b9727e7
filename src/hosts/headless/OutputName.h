// What `quorvane render --output PATH` writes, read from the path: its format from the
// extension, and for a .png path with one %d the names of one PNG per frame.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hosts/headless/FramePattern.h"

namespace quorvane::headless {

enum class OutputFormat { Png, PngPerFrame, Gif, Webp };

struct OutputName {
  std::string path;
  OutputFormat format = OutputFormat::Png;
  std::optional<FramePattern> pattern;  // set when format is PngPerFrame
};

// The path ends in .png, .gif or .webp (any case); a .png path may hold one %d. None, with the
// reason in `error` (one line, to follow "--output: "), when the path is not such a name.
std::optional<OutputName> parseOutputName(std::string_view path, std::string* error);

}  // namespace quorvane::headless
