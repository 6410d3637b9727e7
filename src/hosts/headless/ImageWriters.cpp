#include "hosts/headless/ImageWriters.h"

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hosts/common/FrameClock.h"

namespace quorvane::headless {
namespace {

cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
  return static_cast<OutputFile*>(closure)->write(data, length) ? CAIRO_STATUS_SUCCESS
                                                                : CAIRO_STATUS_WRITE_ERROR;
}

// The smallest rectangle (x0, y0)-(x1, y1) where `pixels` differs from `previous`; empty
// (x1 <= x0) when nothing does.
void changedRectangle(const FrameCopy& pixels, const FrameCopy& previous, int* x0, int* y0,
                      int* x1, int* y1) {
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

// One GIF image as the file holds it, without the control block that carries its delay: the
// image descriptor, the local colour table and the LZW data.
struct GifImage {
  std::string bytes;
  int transparentIndex = NO_TRANSPARENT_COLOR;
  bool ok = false;
};

int appendToString(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data),
                                                   static_cast<std::size_t>(length));
  return length;
}

// The frame as the rectangle (x0, y0)-(x1, y1) of `pixels`. Pixels that equal the last frame
// are written transparent when the changed ones leave a palette entry free: long runs of one
// index compress to almost nothing, and sliding bars change only their edges. Encoded through
// a giflib handle of its own that writes to memory: the LZW code starts afresh at every image,
// so these are the bytes the file's own handle would write, whichever thread makes them.
GifImage encodeGifImage(const FrameCopy& pixels, const FrameCopy* previous, int x0, int y0,
                        int x1, int y1) {
  GifImage image;
  const int width = pixels.width;
  auto offset = [&](int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
  };
  auto changed = [&](std::size_t i) { return !previous || pixels.at(i) != previous->at(i); };
  std::unordered_map<std::uint32_t, std::size_t> counts;
  // Bars are long runs of one colour: a run is counted in one step.
  auto count = [&](bool wantChanged) {
    std::uint32_t run = 0;
    std::size_t length = 0;
    for (int y = y0; y < y1; y++) {
      for (int x = x0; x < x1; x++) {
        const std::size_t i = offset(x, y);
        if (changed(i) != wantChanged) continue;
        const std::uint32_t colour = pixels.at(i);
        if (length > 0 && colour == run) {
          length++;
          continue;
        }
        if (length > 0) counts[run] += length;
        run = colour, length = 1;
      }
    }
    if (length > 0) counts[run] += length;
  };
  count(true);
  const bool transparency = previous && counts.size() < 256;
  if (!transparency && previous) count(false);
  std::vector<std::pair<std::uint32_t, std::size_t>> colours(counts.begin(), counts.end());
  // The most frequent first, ties by value, so that the same picture gives the same file.
  std::sort(colours.begin(), colours.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (colours.size() > 256) colours.resize(256);
  std::vector<std::uint32_t> palette;
  std::unordered_map<std::uint32_t, GifByteType> index;
  for (const auto& [colour, count] : colours) {
    index[colour] = static_cast<GifByteType>(palette.size());
    palette.push_back(colour);
  }
  if (transparency) {
    image.transparentIndex = static_cast<int>(palette.size());
    palette.push_back(0);
  }
  auto nearest = [&](std::uint32_t colour) {
    std::size_t best = 0;
    long bestDistance = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < palette.size(); i++) {
      long distance = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const long d = static_cast<long>((colour >> shift) & 0xFF) -
                       static_cast<long>((palette[i] >> shift) & 0xFF);
        distance += d * d;
      }
      if (distance < bestDistance) bestDistance = distance, best = i;
    }
    return static_cast<GifByteType>(best);
  };
  const int imageWidth = x1 - x0, imageHeight = y1 - y0;
  std::vector<GifByteType> indices(static_cast<std::size_t>(imageWidth) *
                                   static_cast<std::size_t>(imageHeight));
  std::size_t k = 0;
  bool haveLast = false;
  std::uint32_t lastColour = 0;
  GifByteType lastIndex = 0;
  for (int y = y0; y < y1; y++) {
    for (int x = x0; x < x1; x++) {
      const std::size_t i = offset(x, y);
      if (transparency && !changed(i)) {
        indices[k++] = static_cast<GifByteType>(image.transparentIndex);
        continue;
      }
      const std::uint32_t colour = pixels.at(i);
      if (!haveLast || colour != lastColour) {
        auto found = index.find(colour);
        if (found == index.end()) found = index.emplace(colour, nearest(colour)).first;
        haveLast = true, lastColour = colour, lastIndex = found->second;
      }
      indices[k++] = lastIndex;
    }
  }

  int size = 2;
  while (size < static_cast<int>(palette.size())) size *= 2;
  std::vector<GifColorType> entries(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < palette.size(); i++) {
    entries[i] = {static_cast<GifByteType>(palette[i] >> 16),
                  static_cast<GifByteType>(palette[i] >> 8), static_cast<GifByteType>(palette[i])};
  }
  std::string out;
  int code = 0;
  GifFileType* gif = EGifOpen(&out, appendToString, &code);
  if (!gif) return image;
  ColorMapObject* map = GifMakeMapObject(size, entries.data());
  // The screen's header goes first; the image starts after it.
  bool ok = map && EGifPutScreenDesc(gif, pixels.width, pixels.height, 8, 0, nullptr) != GIF_ERROR;
  const std::size_t header = out.size();
  ok = ok && EGifPutImageDesc(gif, x0, y0, imageWidth, imageHeight, false, map) != GIF_ERROR;
  if (map) GifFreeMapObject(map);
  for (int y = 0; ok && y < imageHeight; y++) {
    GifByteType* line =
        indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(imageWidth);
    ok = EGifPutLine(gif, line, imageWidth) != GIF_ERROR;
  }
  const std::size_t end = out.size();
  EGifCloseFile(gif, nullptr);
  if (!ok) return image;
  image.bytes = out.substr(header, end - header);
  image.ok = true;
  return image;
}

class GifWriter : public AnimationWriter {
 public:
  GifWriter(std::unique_ptr<OutputFile> file, int width, int height, FrameTimes times,
            EncodePipeline& pipeline)
      : file_(std::move(file)),
        width_(width),
        height_(height),
        times_(times),
        pipeline_(pipeline) {}
  ~GifWriter() override {
    pipeline_.cancel();
    if (gif_) EGifCloseFile(gif_, nullptr);
  }

  bool open(std::string* error) {
    int code = 0;
    gif_ = EGifOpen(this, &GifWriter::output, &code);
    if (!gif_) return fail(error, code);
    EGifSetGifVersion(gif_, true);
    if (EGifPutScreenDesc(gif_, width_, height_, 8, 0, nullptr) == GIF_ERROR) {
      return fail(error, gif_->Error);
    }
    // The NETSCAPE2.0 extension with a loop count of 0: play forever.
    static const GifByteType kApplication[] = "NETSCAPE2.0";
    static const GifByteType kLoopForever[] = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 11, kApplication) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 3, kLoopForever) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif_) == GIF_ERROR) {
      return fail(error, gif_->Error);
    }
    return true;
  }

  bool addFrame(cairo_surface_t* surface, std::span<const PixelRect> changed) override {
    SharedFrame current = pool_.copyOf(surface, changed);
    SharedFrame previous = std::exchange(previous_, current);
    const std::int64_t frame = frames_++;
    return pipeline_.submit([this, frame, current = std::move(current),
                             previous = std::move(previous)]() -> EncodePipeline::Commit {
      auto encoded = std::make_shared<Encoded>();
      int x0 = 0, y0 = 0, x1 = current->width, y1 = current->height;
      if (previous) changedRectangle(*current, *previous, &x0, &y0, &x1, &y1);
      // The same picture again: the previous frame is shown longer, unless its delay is full;
      // then a 1x1 image of nothing changed carries on.
      encoded->same = x1 <= x0;
      if (encoded->same) x0 = 0, y0 = 0, x1 = 1, y1 = 1;
      encoded->image = encodeGifImage(*current, previous.get(), x0, y0, x1, y1);
      return [this, frame, encoded](std::string* error) {
        return commitFrame(frame, std::move(*encoded), error);
      };
    });
  }

  bool finish(std::string* error) override {
    if (!pipeline_.finish(error)) return false;
    if (!flush()) return fail(error, gif_->Error ? gif_->Error : E_GIF_ERR_WRITE_FAILED);
    int code = 0;
    const int status = EGifCloseFile(gif_, &code);
    gif_ = nullptr;
    if (status == GIF_ERROR) return fail(error, code);
    return file_->commit(error);
  }

  std::string failure() const override { return pipeline_.error(); }
  std::uint64_t bytesWritten() const override { return written_; }

 private:
  struct Encoded {
    bool same = false;
    GifImage image;
  };

  static int output(GifFileType* gif, const GifByteType* data, int length) {
    auto* self = static_cast<GifWriter*>(gif->UserData);
    if (!self->file_->write(data, static_cast<std::size_t>(length))) return 0;
    self->written_ += static_cast<std::uint64_t>(length);
    return length;
  }

  bool fail(std::string* error, int code) {
    // giflib knows only that a write failed; the file knows why (a full disk).
    if (error) *error = file_->failure(GifErrorString(code) ? GifErrorString(code) : "GIF error");
    return false;
  }

  // On the drawing thread, frame after frame in order.
  bool commitFrame(std::int64_t frame, Encoded encoded, std::string* error) {
    const int delay =
        static_cast<int>(times_.centiseconds(frame + 1) - times_.centiseconds(frame));
    // GIF delays stop at 65535 cs.
    if (encoded.same && pending_ && pendingDelay_ + delay <= 65535) {
      pendingDelay_ += delay;
      return true;
    }
    if (!encoded.image.ok || !flush()) {
      // giflib knows only that a write failed; the file knows why (a full disk).
      const std::string why = encoded.image.ok ? file_->writeFailure() : std::string();
      if (error) {
        *error = "cannot add frame " + std::to_string(frame) + " to '" + file_->path() + "': " +
                 (why.empty() ? "the encoder failed" : why);
      }
      return false;
    }
    pending_ = std::move(encoded.image);
    pendingDelay_ = delay;
    return true;
  }

  bool flush() {
    if (!pending_) return true;
    GifImage image = std::move(*pending_);
    pending_.reset();
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = pendingDelay_;
    control.TransparentColor = image.transparentIndex;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR) return false;
    if (!file_->write(image.bytes.data(), image.bytes.size())) return false;
    written_ += image.bytes.size();
    return true;
  }

  std::unique_ptr<OutputFile> file_;
  int width_, height_;
  FrameTimes times_;
  EncodePipeline& pipeline_;
  FramePool pool_;
  GifFileType* gif_ = nullptr;
  std::int64_t frames_ = 0;
  SharedFrame previous_;
  std::optional<GifImage> pending_;
  int pendingDelay_ = 0;
  std::atomic<std::uint64_t> written_{0};
};

// One PNG per frame, each encoded on a worker and written in order.
class PngSequenceWriter : public AnimationWriter {
 public:
  PngSequenceWriter(FramePattern pattern, EncodePipeline& pipeline)
      : pattern_(std::move(pattern)), pipeline_(pipeline) {}
  ~PngSequenceWriter() override { pipeline_.cancel(); }

  bool addFrame(cairo_surface_t* surface, std::span<const PixelRect> changed) override {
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
        written_ += png->size();
        return true;
      };
    });
  }

  bool finish(std::string* error) override {
    return pipeline_.finish(error);
  }

  std::string failure() const override { return pipeline_.error(); }
  std::uint64_t bytesWritten() const override { return written_; }

 private:
  static cairo_status_t encodePng(const FrameCopy& pixels, std::string* png) {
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

// Animated WebP built from frames encoded on the pipeline's threads: each frame is the
// rectangle that changed (from even coordinates, as WebP places frames), lossless, with the
// pixels that did not change left transparent and blended over the picture before; frames
// that change nothing lengthen the previous one. libwebpmux puts them together at the end.
// These are the frames libwebp's own animation encoder chooses for such pictures at these
// settings, on one thread (the same bytes, in every case compared), at a fraction of its work:
// it encodes each frame several ways to pick one.
class WebpFramesWriter : public AnimationWriter {
 public:
  WebpFramesWriter(std::unique_ptr<OutputFile> file, int width, int height, FrameTimes times,
                   EncodePipeline& pipeline)
      : file_(std::move(file)),
        width_(width),
        height_(height),
        times_(times),
        pipeline_(pipeline) {}
  ~WebpFramesWriter() override {
    pipeline_.cancel();
    if (mux_) WebPMuxDelete(mux_);
  }

  bool open(std::string* error) {
    if (!WebPConfigInit(&config_)) return fail(error, "libwebp version mismatch");
    config_.lossless = 1;
    // Flat bars compress well even at the quick settings.
    config_.method = 1;
    config_.quality = 25;
    mux_ = WebPMuxNew();
    if (!mux_ || !WebPValidateConfig(&config_)) return fail(error, "cannot start libwebp");
    return true;
  }

  bool addFrame(cairo_surface_t* surface, std::span<const PixelRect> changed) override {
    SharedFrame current = pool_.copyOf(surface, changed);
    SharedFrame previous = std::exchange(previous_, current);
    const std::int64_t frame = frames_++;
    return pipeline_.submit([this, frame, current = std::move(current),
                             previous = std::move(previous)]() -> EncodePipeline::Commit {
      auto encoded = std::make_shared<Encoded>(encode(*current, previous.get()));
      return [this, frame, encoded](std::string* error) {
        return commitFrame(frame, std::move(*encoded), error);
      };
    });
  }

  bool finish(std::string* error) override {
    if (!pipeline_.finish(error)) return false;
    if (!push()) return fail(error, "cannot add a frame");
    WebPMuxAnimParams params;
    params.bgcolor = 0xFF000000;
    params.loop_count = 0;  // forever
    if (WebPMuxSetAnimationParams(mux_, &params) != WEBP_MUX_OK ||
        WebPMuxSetCanvasSize(mux_, width_, height_) != WEBP_MUX_OK) {
      return fail(error, "cannot make the animation");
    }
    WebPData data;
    WebPDataInit(&data);
    if (WebPMuxAssemble(mux_, &data) != WEBP_MUX_OK) return fail(error, "cannot make the animation");
    const bool written = file_->write(data.bytes, data.size);
    if (written) written_ = data.size;
    WebPDataClear(&data);
    (void)written;  // commit reports a failed write
    return file_->commit(error);
  }

  std::string failure() const override { return pipeline_.error(); }
  // The whole animation is assembled at the end: nothing is written before.
  std::uint64_t bytesWritten() const override { return written_; }

 private:
  struct Encoded {
    bool ok = false;
    bool same = false;  // as the frame before: the rectangle is a 1x1 of nothing changed
    bool blend = false;
    int x = 0, y = 0;
    std::string bytes;  // the frame's VP8L bitstream
  };

  Encoded encode(const FrameCopy& pixels, const FrameCopy* previous) const {
    Encoded result;
    int x0 = 0, y0 = 0, x1 = pixels.width, y1 = pixels.height;
    if (previous) {
      changedRectangle(pixels, *previous, &x0, &y0, &x1, &y1);
      result.same = x1 <= x0;
      if (result.same) x0 = 0, y0 = 0, x1 = 1, y1 = 1;
      x0 &= ~1, y0 &= ~1;
      result.blend = true;
    }
    result.x = x0, result.y = y0;
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return result;
    picture.use_argb = 1;
    picture.width = x1 - x0;
    picture.height = y1 - y0;
    if (!WebPPictureAlloc(&picture)) return result;
    for (int y = y0; y < y1; y++) {
      std::uint32_t* row = picture.argb + static_cast<std::ptrdiff_t>(y - y0) * picture.argb_stride;
      const std::size_t start = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
      for (int x = x0; x < x1; x++) {
        const std::size_t i = start + static_cast<std::size_t>(x);
        const bool changed = !previous || pixels.at(i) != previous->at(i);
        row[x - x0] = changed ? 0xFF000000u | pixels.at(i) : 0;
      }
    }
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    result.ok = WebPEncode(&config_, &picture) != 0;
    if (result.ok) result.bytes.assign(reinterpret_cast<const char*>(memory.mem), memory.size);
    WebPMemoryWriterClear(&memory);
    WebPPictureFree(&picture);
    return result;
  }

  // On the drawing thread, frame after frame in order.
  bool commitFrame(std::int64_t frame, Encoded encoded, std::string* error) {
    const int duration =
        static_cast<int>(times_.milliseconds(frame + 1) - times_.milliseconds(frame));
    // A frame's duration has 24 bits of milliseconds.
    if (encoded.same && pending_ && pending_->duration + duration <= 0xFFFFFF) {
      pending_->duration += duration;
      return true;
    }
    if (!encoded.ok || !push()) {
      if (error) *error = "cannot add frame " + std::to_string(frame) + " to '" + file_->path() + "'";
      return false;
    }
    pending_ = Pending{std::move(encoded), duration};
    return true;
  }

  bool push() {
    if (!pending_) return true;
    const Pending pending = std::move(*pending_);
    pending_.reset();
    WebPMuxFrameInfo info{};
    info.bitstream.bytes = reinterpret_cast<const std::uint8_t*>(pending.frame.bytes.data());
    info.bitstream.size = pending.frame.bytes.size();
    info.x_offset = pending.frame.x;
    info.y_offset = pending.frame.y;
    info.duration = pending.duration;
    info.id = WEBP_CHUNK_ANMF;
    info.dispose_method = WEBP_MUX_DISPOSE_NONE;
    info.blend_method = pending.frame.blend ? WEBP_MUX_BLEND : WEBP_MUX_NO_BLEND;
    return WebPMuxPushFrame(mux_, &info, 1) == WEBP_MUX_OK;
  }

  bool fail(std::string* error, const char* reason) {
    if (error) *error = "cannot write '" + file_->path() + "': " + reason;
    return false;
  }

  struct Pending {
    Encoded frame;
    int duration = 0;
  };

  std::unique_ptr<OutputFile> file_;
  int width_, height_;
  FrameTimes times_;
  EncodePipeline& pipeline_;
  FramePool pool_;
  WebPConfig config_;
  WebPMux* mux_ = nullptr;
  std::int64_t frames_ = 0;
  SharedFrame previous_;
  std::optional<Pending> pending_;
  std::uint64_t written_ = 0;
};

}  // namespace

FrameTimes::FrameTimes(double intervalSeconds) {
  const double interval = usableFrameInterval(intervalSeconds);
  // The last convergent of the continued fraction whose denominator stays within 1000.
  std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double rest = interval;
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
  if (p1 > 0 && q1 > 0) numerator_ = p1, denominator_ = q1;
}

std::int64_t FrameTimes::start(std::int64_t n, std::int64_t unitsPerSecond, bool round) const {
  // Whole periods of the denominator first, so that n * numerator never overflows.
  const std::int64_t periods = n / denominator_, rest = n % denominator_;
  const std::int64_t whole = periods * numerator_ * unitsPerSecond;
  const std::int64_t part = rest * numerator_ * unitsPerSecond;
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
  std::int64_t n = kMax * denominator_ / (numerator_ * 1000);
  while (milliseconds(n) > kMax) n--;
  while (milliseconds(n + 1) <= kMax) n++;
  return n;
}

bool writePng(cairo_surface_t* surface, OutputFile& file) {
  cairo_surface_flush(surface);
  return cairo_surface_write_to_png_stream(surface, writeToFile, &file) == CAIRO_STATUS_SUCCESS;
}

std::unique_ptr<AnimationWriter> makeGifWriter(std::unique_ptr<OutputFile> file, int width,
                                               int height, FrameTimes times,
                                               EncodePipeline& pipeline, std::string* error) {
  auto writer = std::make_unique<GifWriter>(std::move(file), width, height, times, pipeline);
  if (!writer->open(error)) return nullptr;
  return writer;
}

std::unique_ptr<AnimationWriter> makeWebpWriter(std::unique_ptr<OutputFile> file, int width,
                                                int height, FrameTimes times,
                                                EncodePipeline& pipeline, std::string* error) {
  auto writer = std::make_unique<WebpFramesWriter>(std::move(file), width, height, times, pipeline);
  if (!writer->open(error)) return nullptr;
  return writer;
}

std::unique_ptr<AnimationWriter> makePngSequenceWriter(FramePattern pattern,
                                                       EncodePipeline& pipeline) {
  return std::make_unique<PngSequenceWriter>(std::move(pattern), pipeline);
}

}  // namespace quorvane::headless
