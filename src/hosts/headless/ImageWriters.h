// The picture formats of `quorvane render`: a PNG of one frame, and the animations (GIF,
// animated WebP) that a browser plays at the view's 30 frames a second, looping forever.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <string>

#include "hosts/headless/OutputFile.h"

namespace quorvane::headless {

// Writes the surface (CAIRO_FORMAT_RGB24) as a PNG; false when writing failed.
bool writePng(cairo_surface_t* surface, OutputFile& file);

class AnimationWriter {
 public:
  virtual ~AnimationWriter() = default;
  // Appends the surface's picture as the next frame, 1/30 s after the last one.
  virtual bool addFrame(cairo_surface_t* surface) = 0;
  // Ends the animation and commits the file; false with a reason in `error`.
  virtual bool finish(std::string* error) = 0;
};

// GIF: each frame is the smallest rectangle that changed, with its own palette of the colours
// it uses (at most 256: with more, the most frequent 256 and the nearest of them for the rest);
// frames that change nothing lengthen the previous one.
std::unique_ptr<AnimationWriter> makeGifWriter(std::unique_ptr<OutputFile> file, int width,
                                               int height, std::string* error);
// Animated WebP, lossless.
std::unique_ptr<AnimationWriter> makeWebpWriter(std::unique_ptr<OutputFile> file, int width,
                                                int height, std::string* error);

// When frame n starts, in hundredths and thousandths of a second, at 30 frames a second.
inline std::int64_t frameStartCentiseconds(std::int64_t n) {
  return n * 10 / 3;
}
inline std::int64_t frameStartMilliseconds(std::int64_t n) {
  return (n * 100 + 1) / 3;
}

}  // namespace quorvane::headless
