/*
 * Turns drawn cairo surfaces into PNG files and supplies the frame arithmetic of the animation
 * formats. A sequence writer copies each frame, has a pipeline worker compress it in memory, then
 * lets the pipeline's ordered commit step create, fill and commit the file. A single picture is
 * streamed straight into its output file, which the caller commits. Frame times come from an exact
 * fraction of a second per frame, so start times are computed from the frame number instead of
 * being added up.
 */
#include "hosts/headless/ImageWriters.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "hosts/common/FrameClock.h"

namespace quorvane::headless {
namespace {

cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
  return static_cast<OutputFile*>(closure)->write(data, length) ? CAIRO_STATUS_SUCCESS
                                                                : CAIRO_STATUS_WRITE_ERROR;
}

// One PNG per frame, each encoded on a worker and written in order.
class PngSequenceWriter : public AnimationWriter {
 public:
  PngSequenceWriter(FramePattern pattern, EncodePipeline& pipeline)
      : pattern_(std::move(pattern)), pipeline_(pipeline) {}
  // The queued jobs hold this writer's address and their commits use its pattern and byte count,
  // so they are cancelled before those members go.
  ~PngSequenceWriter() override { pipeline_.cancel(); }

  bool addFrame(cairo_surface_t* surface, std::span<const PixelRect> changed) override {
    // The view draws the next frame into the same surface while workers still encode this one,
    // hence a copy.
    SharedFrame pixels = pool_.copyOf(surface, changed);
    const std::int64_t frame = frames_++;
    return pipeline_.submit([this, frame, pixels = std::move(pixels)]() -> EncodePipeline::Commit {
      auto png = std::make_shared<std::string>();
      const cairo_status_t status = encodePng(*pixels, png.get());
      return [this, frame, png, status](std::string* error) {
        const std::string name = pattern_.format(frame);
        auto file = OutputFile::create(name, error);
        if (!file) return false;
        if (status != CAIRO_STATUS_SUCCESS) {
          if (error) *error = "cannot write '" + name + "': " + cairo_status_to_string(status);
          return false;
        }
        file->write(png->data(), png->size());
        if (!file->commit(error)) return false;
        // Counted after the commit, so a file that failed adds nothing.
        written_ += png->size();
        return true;
      };
    });
  }

  bool finish(std::string* error) override { return pipeline_.finish(error); }

  std::string failure() const override { return pipeline_.error(); }
  std::uint64_t bytesWritten() const override { return written_; }

 private:
  static cairo_status_t encodePng(const FrameCopy& pixels, std::string* png) {
    // The surface borrows the copy's pixels, which must outlive it; the cast only satisfies
    // cairo's signature, as writing a PNG just reads them.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<std::uint32_t*>(pixels.pixels.data())),
        CAIRO_FORMAT_RGB24, pixels.width, pixels.height, pixels.width * 4);
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
          static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
          return CAIRO_STATUS_SUCCESS;
        },
        png);
    cairo_surface_destroy(surface);
    return status;
  }

  FramePattern pattern_;
  EncodePipeline& pipeline_;
  FramePool pool_;
  std::int64_t frames_ = 0;
  std::atomic<std::uint64_t> written_{0};
};
}  // namespace

void changedRectangle(const FrameCopy& pixels, const FrameCopy& previous, int* x0, int* y0, int* x1,
                      int* y1) {
  // Both frames must have this size. The rectangle starts inside out, so it stays empty without a
  // difference; a lone changed pixel at (3, 5) gives (3, 5)-(4, 6), the far edges being exclusive.
  const int width = pixels.width, height = pixels.height;
  *x0 = width, *y0 = height, *x1 = 0, *y1 = 0;
  for (int y = 0; y < height; y++) {
    const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    // Most rows are the same bytes (the unused top byte included); the rest are compared pixel
    // by pixel without it.
    if (std::memcmp(pixels.pixels.data() + row, previous.pixels.data() + row,
                    static_cast<std::size_t>(width) * 4) == 0) {
      continue;
    }
    for (int x = 0; x < width; x++) {
      if (pixels.at(row + static_cast<std::size_t>(x)) !=
          previous.at(row + static_cast<std::size_t>(x))) {
        *x0 = std::min(*x0, x), *x1 = std::max(*x1, x + 1);
        *y0 = std::min(*y0, y), *y1 = std::max(*y1, y + 1);
      }
    }
  }
}

FrameTimes::FrameTimes(double intervalSeconds) {
  const double interval = usableFrameInterval(intervalSeconds);
  // The last convergent of the continued fraction whose denominator stays within 1000.
  std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double rest = interval;
  // For 1/29.97 s the convergents run 0/1, 1/29, 1/30, 33/989; the next denominator passes 1000,
  // so 33/989 is kept.
  for (int i = 0; i < 64; i++) {
    const double whole = std::floor(rest);
    const auto a = static_cast<std::int64_t>(whole);
    const std::int64_t p2 = a * p1 + p0, q2 = a * q1 + q0;
    if (q2 > 1000) break;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const double fraction = rest - whole;
    if (fraction < 1e-9) break;
    rest = 1 / fraction;
  }
  // An interval below 1/1000 s would leave 0/1; the default stays then, since a zero numerator
  // would later be a divisor.
  if (p1 > 0 && q1 > 0) numerator_ = p1, denominator_ = q1;
}

std::int64_t FrameTimes::start(std::int64_t n, std::int64_t unitsPerSecond, bool round) const {
  // Whole periods of the denominator first, so that n * numerator never overflows.
  const std::int64_t periods = n / denominator_, rest = n % denominator_;
  const std::int64_t whole = periods * numerator_ * unitsPerSecond;
  const std::int64_t part = rest * numerator_ * unitsPerSecond;
  // At 1/30 s, frame 2 is 66.67 ms in: rounded, (2 * 2000 + 30) / 60 = 67; cut off, 2000 / 30 =
  // 66.
  return whole + (round ? (2 * part + denominator_) / (2 * denominator_) : part / denominator_);
}

std::int64_t FrameTimes::centiseconds(std::int64_t n) const {
  return start(n, 100, false);
}

std::int64_t FrameTimes::milliseconds(std::int64_t n) const {
  return start(n, 1000, true);
}

std::int64_t FrameTimes::maxFramesIn32BitMilliseconds() const {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // An estimate that ignores rounding; the loops settle the exact limit. At 1/30 s it is 64424509,
  // whose end is 2147483633 ms.
  std::int64_t n = kMax * denominator_ / (numerator_ * 1000);
  while (milliseconds(n) > kMax) n--;
  while (milliseconds(n + 1) <= kMax) n++;
  return n;
}

bool writePng(cairo_surface_t* surface, OutputFile& file) {
  cairo_surface_flush(surface);
  return cairo_surface_write_to_png_stream(surface, writeToFile, &file) == CAIRO_STATUS_SUCCESS;
}

// The writer keeps a reference to the pipeline, which must therefore outlive it.
std::unique_ptr<AnimationWriter> makePngSequenceWriter(FramePattern pattern,
                                                       EncodePipeline& pipeline) {
  return std::make_unique<PngSequenceWriter>(std::move(pattern), pipeline);
}

}  // namespace quorvane::headless
