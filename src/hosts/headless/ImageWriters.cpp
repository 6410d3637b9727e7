#include "hosts/headless/ImageWriters.h"

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <vector>

#include "hosts/common/FrameClock.h"

namespace quorvane::headless {
namespace {

// A copy of the surface's pixels as 0xRRGGBB, top row first, that outlives the next redraw.
std::vector<std::uint32_t> rgbCopyOf(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                    static_cast<std::size_t>(height));
  for (int y = 0; y < height; y++) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = 0; x < width; x++) {
      pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
             static_cast<std::size_t>(x)] = row[x] & 0xFFFFFFu;
    }
  }
  return pixels;
}

cairo_status_t writeToFile(void* closure, const unsigned char* data, unsigned int length) {
  return static_cast<OutputFile*>(closure)->write(data, length) ? CAIRO_STATUS_SUCCESS
                                                                : CAIRO_STATUS_WRITE_ERROR;
}

class GifWriter : public AnimationWriter {
 public:
  GifWriter(std::unique_ptr<OutputFile> file, int width, int height, FrameTimes times)
      : file_(std::move(file)), width_(width), height_(height), times_(times) {}
  ~GifWriter() override {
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

  bool addFrame(cairo_surface_t* surface) override {
    std::vector<std::uint32_t> pixels = rgbCopyOf(surface);
    const int delay =
        static_cast<int>(times_.centiseconds(frames_ + 1) - times_.centiseconds(frames_));
    frames_++;
    int x0 = 0, y0 = 0, x1 = width_, y1 = height_;
    if (!previous_.empty()) {
      x0 = width_, y0 = height_, x1 = 0, y1 = 0;
      for (int y = 0; y < height_; y++) {
        const std::size_t row = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
        for (int x = 0; x < width_; x++) {
          if (pixels[row + static_cast<std::size_t>(x)] !=
              previous_[row + static_cast<std::size_t>(x)]) {
            x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
            y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
          }
        }
      }
      if (x1 <= x0) {
        // The same picture again: show the pending frame longer. GIF delays stop at 65535 cs.
        if (pendingDelay_ + delay <= 65535) {
          pendingDelay_ += delay;
          return true;
        }
        x0 = 0, y0 = 0, x1 = 1, y1 = 1;
      }
    }
    if (!flush()) return false;
    makePending(pixels, x0, y0, x1, y1, delay);
    previous_ = std::move(pixels);
    return true;
  }

  bool finish(std::string* error) override {
    if (!flush()) return fail(error, gif_->Error);
    int code = 0;
    const int status = EGifCloseFile(gif_, &code);
    gif_ = nullptr;
    if (status == GIF_ERROR) return fail(error, code);
    return file_->commit(error);
  }

 private:
  static int output(GifFileType* gif, const GifByteType* data, int length) {
    auto* self = static_cast<GifWriter*>(gif->UserData);
    return self->file_->write(data, static_cast<std::size_t>(length)) ? length : 0;
  }

  bool fail(std::string* error, int code) {
    // giflib knows only that a write failed; the file knows why (a full disk).
    if (error) *error = file_->failure(GifErrorString(code) ? GifErrorString(code) : "GIF error");
    return false;
  }

  // The frame as the rectangle (x0, y0)-(x1, y1) of `pixels`. Pixels that equal the last frame
  // are written transparent when the changed ones leave a palette entry free: long runs of one
  // index compress to almost nothing, and sliding bars change only their edges.
  void makePending(const std::vector<std::uint32_t>& pixels, int x0, int y0, int x1, int y1,
                   int delay) {
    pendingLeft_ = x0, pendingTop_ = y0, pendingWidth_ = x1 - x0, pendingHeight_ = y1 - y0;
    pendingDelay_ = delay;
    auto offset = [&](int x, int y) {
      return static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
             static_cast<std::size_t>(x);
    };
    auto changed = [&](std::size_t i) { return previous_.empty() || pixels[i] != previous_[i]; };
    std::unordered_map<std::uint32_t, std::size_t> counts;
    for (int y = y0; y < y1; y++) {
      for (int x = x0; x < x1; x++) {
        if (changed(offset(x, y))) counts[pixels[offset(x, y)]]++;
      }
    }
    const bool transparency = !previous_.empty() && counts.size() < 256;
    if (!transparency && !previous_.empty()) {
      for (int y = y0; y < y1; y++) {
        for (int x = x0; x < x1; x++) {
          if (!changed(offset(x, y))) counts[pixels[offset(x, y)]]++;
        }
      }
    }
    std::vector<std::pair<std::uint32_t, std::size_t>> colours(counts.begin(), counts.end());
    // The most frequent first, ties by value, so that the same picture gives the same file.
    std::sort(colours.begin(), colours.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (colours.size() > 256) colours.resize(256);
    palette_.clear();
    std::unordered_map<std::uint32_t, GifByteType> index;
    for (const auto& [colour, count] : colours) {
      index[colour] = static_cast<GifByteType>(palette_.size());
      palette_.push_back(colour);
    }
    transparentIndex_ = NO_TRANSPARENT_COLOR;
    if (transparency) {
      transparentIndex_ = static_cast<int>(palette_.size());
      palette_.push_back(0);
    }
    auto nearest = [&](std::uint32_t colour) {
      std::size_t best = 0;
      long bestDistance = std::numeric_limits<long>::max();
      for (std::size_t i = 0; i < palette_.size(); i++) {
        long distance = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
          const long d = static_cast<long>((colour >> shift) & 0xFF) -
                         static_cast<long>((palette_[i] >> shift) & 0xFF);
          distance += d * d;
        }
        if (distance < bestDistance) bestDistance = distance, best = i;
      }
      return static_cast<GifByteType>(best);
    };
    indices_.resize(static_cast<std::size_t>(pendingWidth_) *
                    static_cast<std::size_t>(pendingHeight_));
    std::size_t k = 0;
    for (int y = y0; y < y1; y++) {
      for (int x = x0; x < x1; x++) {
        const std::size_t i = offset(x, y);
        if (transparency && !changed(i)) {
          indices_[k++] = static_cast<GifByteType>(transparentIndex_);
          continue;
        }
        auto found = index.find(pixels[i]);
        if (found == index.end()) found = index.emplace(pixels[i], nearest(pixels[i])).first;
        indices_[k++] = found->second;
      }
    }
    pending_ = true;
  }

  bool flush() {
    if (!pending_) return true;
    pending_ = false;
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.UserInputFlag = false;
    control.DelayTime = pendingDelay_;
    control.TransparentColor = transparentIndex_;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_ERROR) return false;
    int size = 2;
    while (size < static_cast<int>(palette_.size())) size *= 2;
    std::vector<GifColorType> colours(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < palette_.size(); i++) {
      colours[i] = {static_cast<GifByteType>(palette_[i] >> 16),
                    static_cast<GifByteType>(palette_[i] >> 8),
                    static_cast<GifByteType>(palette_[i])};
    }
    ColorMapObject* map = GifMakeMapObject(size, colours.data());
    if (!map) return false;
    const bool ok = EGifPutImageDesc(gif_, pendingLeft_, pendingTop_, pendingWidth_, pendingHeight_,
                                     false, map) != GIF_ERROR;
    GifFreeMapObject(map);
    if (!ok) return false;
    for (int y = 0; y < pendingHeight_; y++) {
      GifByteType* line =
          indices_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(pendingWidth_);
      if (EGifPutLine(gif_, line, pendingWidth_) == GIF_ERROR) return false;
    }
    return true;
  }

  std::unique_ptr<OutputFile> file_;
  int width_, height_;
  FrameTimes times_;
  GifFileType* gif_ = nullptr;
  std::int64_t frames_ = 0;
  std::vector<std::uint32_t> previous_;
  bool pending_ = false;
  int pendingLeft_ = 0, pendingTop_ = 0, pendingWidth_ = 0, pendingHeight_ = 0;
  int pendingDelay_ = 0;
  int transparentIndex_ = NO_TRANSPARENT_COLOR;
  std::vector<std::uint32_t> palette_;
  std::vector<GifByteType> indices_;
};

class WebpWriter : public AnimationWriter {
 public:
  WebpWriter(std::unique_ptr<OutputFile> file, int width, int height, FrameTimes times)
      : file_(std::move(file)), width_(width), height_(height), times_(times) {}
  ~WebpWriter() override {
    if (encoder_) WebPAnimEncoderDelete(encoder_);
  }

  bool open(std::string* error) {
    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config_)) {
      return fail(error, "libwebp version mismatch");
    }
    options.anim_params.loop_count = 0;  // forever
    options.anim_params.bgcolor = 0xFF000000;
    config_.lossless = 1;
    // Flat bars compress well even at the quick settings; the default effort takes seconds for
    // a few hundred frames.
    config_.method = 1;
    config_.quality = 25;
    encoder_ = WebPAnimEncoderNew(width_, height_, &options);
    if (!encoder_ || !WebPValidateConfig(&config_)) return fail(error, "cannot start libwebp");
    return true;
  }

  bool addFrame(cairo_surface_t* surface) override {
    cairo_surface_flush(surface);
    WebPPicture picture;
    if (!WebPPictureInit(&picture)) return false;
    picture.width = width_;
    picture.height = height_;
    picture.use_argb = 1;
    bool ok = WebPPictureImportBGRX(&picture, cairo_image_surface_get_data(surface),
                                    cairo_image_surface_get_stride(surface)) != 0;
    ok = ok && WebPAnimEncoderAdd(encoder_, &picture, timestamp(frames_), &config_) != 0;
    WebPPictureFree(&picture);
    frames_++;
    return ok;
  }

  bool finish(std::string* error) override {
    if (!WebPAnimEncoderAdd(encoder_, nullptr, timestamp(frames_), nullptr)) {
      return fail(error, WebPAnimEncoderGetError(encoder_));
    }
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(encoder_, &data)) {
      return fail(error, WebPAnimEncoderGetError(encoder_));
    }
    const bool written = file_->write(data.bytes, data.size);
    WebPDataClear(&data);
    (void)written;  // commit reports a failed write
    return file_->commit(error);
  }

  // WebP timestamps are ints of milliseconds; the host bounds the frame count
  // (maxFramesIn32BitMilliseconds).
  int timestamp(std::int64_t frame) const { return static_cast<int>(times_.milliseconds(frame)); }

 private:
  bool fail(std::string* error, const char* reason) {
    if (error)
      *error = "cannot write '" + file_->path() + "': " + (reason ? reason : "libwebp error");
    return false;
  }

  std::unique_ptr<OutputFile> file_;
  int width_, height_;
  FrameTimes times_;
  WebPAnimEncoder* encoder_ = nullptr;
  WebPConfig config_;
  std::int64_t frames_ = 0;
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
                                               int height, FrameTimes times, std::string* error) {
  auto writer = std::make_unique<GifWriter>(std::move(file), width, height, times);
  if (!writer->open(error)) return nullptr;
  return writer;
}

std::unique_ptr<AnimationWriter> makeWebpWriter(std::unique_ptr<OutputFile> file, int width,
                                                int height, FrameTimes times, std::string* error) {
  auto writer = std::make_unique<WebpWriter>(std::move(file), width, height, times);
  if (!writer->open(error)) return nullptr;
  return writer;
}

}  // namespace quorvane::headless
