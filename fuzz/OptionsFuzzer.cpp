// The command line: any argument vector (the input split at NUL bytes) through parseOptions,
// and each argument through the value parsers the hosts use (window ids, animation types,
// colour schemes, output names and frame-file patterns). Besides the sanitizers it checks what a
// host relies on: errors are one line, a window id is a non-zero 32-bit value, parsed values read
// back the same.
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "hosts/common/Options.h"
#include "hosts/headless/OutputName.h"

using quorvane::ParseResult;

namespace {

void checkResult(const ParseResult& result) {
  switch (result.kind) {
    case ParseResult::Kind::Error:
      fuzz::require(!result.text.empty(), "an error without a message");
      fuzz::require(result.text.find('\n') == std::string::npos, "a message of several lines");
      fuzz::require(result.exitStatus() == 2, "an error that exits 0");
      break;
    case ParseResult::Kind::Help:
    case ParseResult::Kind::Version:
      fuzz::require(!result.text.empty() && result.text.back() == '\n', "help without newline");
      break;
    case ParseResult::Kind::Run: {
      const quorvane::Options& o = result.options;
      if (o.role == quorvane::Options::Role::X11WindowId) {
        fuzz::require(o.windowId != 0 && o.windowId <= 0xFFFFFFFFul, "window id out of range");
      }
      fuzz::require(o.frames >= 1, "fewer than one frame");
      fuzz::require(o.size.width > 0 && o.size.height > 0, "an empty render size");
      fuzz::require(o.geometry.width > 0 && o.geometry.height > 0, "an empty window");
      if (o.scale) fuzz::require(std::isfinite(*o.scale) && *o.scale > 0, "an unusable scale");
      if (o.position) {
        fuzz::require(o.position->x >= 0 && o.position->x <= 32767 && o.position->y >= 0 &&
                          o.position->y <= 32767,
                      "a window offset out of range");
      }
      break;
    }
  }
}

void checkValue(std::string_view text) {
  if (const auto id = quorvane::parseWindowId(text)) {
    fuzz::require(*id != 0 && *id <= 0xFFFFFFFFul, "parseWindowId out of range");
  }
  if (const auto type = quorvane::parseAnimationType(text)) {
    fuzz::require(quorvane::parseAnimationType(std::to_string(*type)) == type,
                  "animation type does not read back");
  }
  if (const auto scheme = quorvane::parseColorScheme(text)) {
    fuzz::require(quorvane::parseColorScheme(std::to_string(*scheme)) == scheme,
                  "colour scheme does not read back");
  }
  std::string error;
  if (const auto name = quorvane::headless::parseOutputName(text, &error)) {
    fuzz::require(name->pattern.has_value() ==
                      (name->format == quorvane::headless::OutputFormat::PngPerFrame),
                  "a frame pattern without a sequence of PNGs, or the reverse");
  } else {
    // The reason quotes the name as given; the fault line that prints it escapes its control
    // bytes, so only an empty reason is wrong here.
    fuzz::require(!error.empty(), "an output name refused without saying why");
  }
  error.clear();
  if (const auto pattern = quorvane::FramePattern::parse(text, &error)) {
    for (const std::int64_t frame : {std::int64_t{0}, std::int64_t{7}, INT64_MAX, INT64_MIN}) {
      const std::string name = pattern->format(frame);
      fuzz::require(name.size() <= text.size() + 128, "a frame name out of proportion");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(bytes), size);
  std::vector<std::string_view> args;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= input.size(); i++) {
    if (i == input.size() || input[i] == '\0') {
      args.emplace_back(input.data() + start, i - start);
      start = i + 1;
    }
  }
  if (args.size() == 1 && args[0].empty()) args.clear();
  checkResult(quorvane::parseOptions(args));

  // The argv form stops at each NUL, as a real argv does.
  std::vector<std::string> owned(args.begin(), args.end());
  std::vector<const char*> argv{"quorvane"};
  for (const auto& arg : owned) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  checkResult(quorvane::parseOptions(static_cast<int>(argv.size() - 1), argv.data()));

  for (const auto arg : args) checkValue(arg);
  return 0;
}
