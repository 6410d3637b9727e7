// The picture formats of `quorvane render`: a PNG of one frame, one PNG per frame, and the
// animations (GIF, animated WebP) that a browser plays at the view's frame rate, looping
// forever.
#pragma once

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "hosts/headless/EncodePipeline.h"
#include "hosts/headless/FramePattern.h"
#include "hosts/headless/OutputFile.h"

namespace quorvane::headless {

// Writes the surface (CAIRO_FORMAT_RGB24) as a PNG; false when writing failed.
bool writePng(cairo_surface_t* surface, OutputFile& file);

// When frame n of an animation starts, for a view that animates every `intervalSeconds` (one
// that is not usable counts as the hosts' 1/30 s). The interval is taken as the nearest
// fraction of at most 1000 in the denominator, so that 1/30 s has no rounding error to add up.
class FrameTimes {
 public:
  explicit FrameTimes(double intervalSeconds);
  std::int64_t centiseconds(std::int64_t n) const;  // rounded down
  std::int64_t milliseconds(std::int64_t n) const;  // rounded to the nearest
  // The most frames whose end still has a timestamp of 32-bit milliseconds (WebP's).
  std::int64_t maxFramesIn32BitMilliseconds() const;

 private:
  std::int64_t start(std::int64_t n, std::int64_t unitsPerSecond, bool round) const;
  std::int64_t numerator_ = 1, denominator_ = 30;  // seconds per frame
};

// Frames in, files out. Writers given an EncodePipeline encode on its threads: addFrame then
// returns before the frame is written, and a failure may show only at a later call.
class AnimationWriter {
 public:
  virtual ~AnimationWriter() = default;
  // Appends the surface's picture as the next frame, one frame interval after the last one;
  // `changed` holds every pixel that differs from the last frame's (any, for the first).
  // False when this or an earlier frame failed (failure() says why) or a stop was requested.
  virtual bool addFrame(cairo_surface_t* surface, std::span<const PixelRect> changed) = 0;
  // Writes what is left and commits the file; false with a reason in `error`.
  virtual bool finish(std::string* error) = 0;
  // Why a frame could not be added, naming the file; empty when none failed.
  virtual std::string failure() const = 0;
  // The bytes of the files written so far (an animated WebP's come only at the end).
  virtual std::uint64_t bytesWritten() const = 0;
};

// The smallest rectangle (x0, y0)-(x1, y1) where `pixels` differs from `previous`; empty
// (x1 <= x0) when nothing does. The GIF and WebP writers' frame difference.
void changedRectangle(const FrameCopy& pixels, const FrameCopy& previous, int* x0, int* y0, int* x1,
                      int* y1);

// What the GIF and WebP writers share: their file, the picture's size and frame times, the
// frame copies and the frame before, the bytes written, and the pipeline that encodes their
// frames, whose jobs are cancelled before the writer goes.
class FrameDiffWriter : public AnimationWriter {
 public:
  FrameDiffWriter(std::unique_ptr<OutputFile> file, int width, int height, FrameTimes times,
                  EncodePipeline& pipeline)
      : file_(std::move(file)),
        width_(width),
        height_(height),
        times_(times),
        pipeline_(pipeline) {}
  ~FrameDiffWriter() override { pipeline_.cancel(); }
  std::string failure() const override { return pipeline_.error(); }
  std::uint64_t bytesWritten() const override { return written_; }

 protected:
  // Copies the surface's picture and queues `encode(current, previous or null)` for it; its
  // result goes to `commit(frame, encoded, error)` on the drawing thread, in frame order. The
  // job is given no writer: it may still run while a derived writer's members go, until this
  // destructor's cancel.
  template <class Encode, class Commit>
  bool submitFrame(cairo_surface_t* surface, std::span<const PixelRect> changed, Encode encode,
                   Commit commit) {
    SharedFrame current = pool_.copyOf(surface, changed);
    SharedFrame previous = std::exchange(previous_, current);
    const std::int64_t frame = frames_++;
    return pipeline_.submit([frame, current = std::move(current), previous = std::move(previous),
                             encode = std::move(encode),
                             commit = std::move(commit)]() -> EncodePipeline::Commit {
      auto encoded = std::make_shared<decltype(encode(*current, previous.get()))>(
          encode(*current, previous.get()));
      return [frame, encoded, commit](std::string* error) {
        return commit(frame, std::move(*encoded), error);
      };
    });
  }

  std::unique_ptr<OutputFile> file_;
  const int width_, height_;
  const FrameTimes times_;
  EncodePipeline& pipeline_;
  std::atomic<std::uint64_t> written_{0};

 private:
  FramePool pool_;
  std::int64_t frames_ = 0;
  SharedFrame previous_;
};

// A writer made and its file begun (its header written); null, with `error` set, when that
// fails. For the writers' own files.
template <class Writer, class... Args>
std::unique_ptr<AnimationWriter> openWriter(std::string* error, Args&&... args) {
  auto writer = std::make_unique<Writer>(std::forward<Args>(args)...);
  if (!writer->open(error)) return nullptr;
  return writer;
}

// GIF: each frame is the smallest rectangle that changed, with its own palette of the colours
// it uses (at most 256: with more, the most frequent 256 and the nearest of them for the rest);
// frames that change nothing lengthen the previous one.
std::unique_ptr<AnimationWriter> makeGifWriter(std::unique_ptr<OutputFile> file, int width,
                                               int height, FrameTimes times,
                                               EncodePipeline& pipeline, std::string* error);
// Animated WebP, lossless: each frame the rectangle that changed, its unchanged pixels
// transparent; frames that change nothing lengthen the previous one.
std::unique_ptr<AnimationWriter> makeWebpWriter(std::unique_ptr<OutputFile> file, int width,
                                                int height, FrameTimes times,
                                                EncodePipeline& pipeline, std::string* error);

// The frames as the files pattern.format(0), format(1), ..., each complete once it has its
// name; the files of the frames before a failure stay.
std::unique_ptr<AnimationWriter> makePngSequenceWriter(FramePattern pattern,
                                                       EncodePipeline& pipeline);

}  // namespace quorvane::headless
