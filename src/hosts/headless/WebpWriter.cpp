// The animated WebP writer: lossless frames of the rectangle that changed, muxed at the end.
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "hosts/headless/ImageWriters.h"

namespace quorvane::headless {
namespace {

// Animated WebP built from frames encoded on the pipeline's threads: each frame is the
// rectangle that changed (from even coordinates, as WebP places frames), lossless, with the
// pixels that did not change left transparent and blended over the picture before; frames
// that change nothing lengthen the previous one. libwebpmux puts them together at the end.
// These are the frames libwebp's own animation encoder chooses for such pictures at these
// settings, on one thread (the same bytes, in every case compared), at a fraction of its work:
// it encodes each frame several ways to pick one.
class WebpFramesWriter : public FrameDiffWriter {
 public:
  using FrameDiffWriter::FrameDiffWriter;
  ~WebpFramesWriter() override {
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
    // The job takes its own copy of the settings: it may outlive this writer's members.
    return submitFrame(
        surface, changed,
        [config = config_](const FrameCopy& current, const FrameCopy* previous) {
          return encode(config, current, previous);
        },
        [this](std::int64_t frame, Encoded encoded, std::string* error) {
          return commitFrame(frame, std::move(encoded), error);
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
    if (WebPMuxAssemble(mux_, &data) != WEBP_MUX_OK)
      return fail(error, "cannot make the animation");
    const bool written = file_->write(data.bytes, data.size);
    if (written) written_ = data.size;
    WebPDataClear(&data);
    (void)written;  // commit reports a failed write
    return file_->commit(error);
  }

 private:
  struct Encoded {
    bool ok = false;
    bool same = false;  // as the frame before: the rectangle is a 1x1 of nothing changed
    bool blend = false;
    int x = 0, y = 0;
    std::string bytes;  // the frame's VP8L bitstream
  };

  static Encoded encode(const WebPConfig& config, const FrameCopy& pixels,
                        const FrameCopy* previous) {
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
      const std::size_t start =
          static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width);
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
    result.ok = WebPEncode(&config, &picture) != 0;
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
      if (error)
        *error = "cannot add frame " + std::to_string(frame) + " to '" + file_->path() + "'";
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

  WebPConfig config_;
  WebPMux* mux_ = nullptr;
  std::optional<Pending> pending_;
};

}  // namespace

std::unique_ptr<AnimationWriter> makeWebpWriter(std::unique_ptr<OutputFile> file, int width,
                                                int height, FrameTimes times,
                                                EncodePipeline& pipeline, std::string* error) {
  return openWriter<WebpFramesWriter>(error, std::move(file), width, height, times, pipeline);
}

}  // namespace quorvane::headless
