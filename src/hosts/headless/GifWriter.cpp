// The GIF writer: each frame the rectangle that changed, in a palette of its own colours.
#include <gif_lib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hosts/headless/ImageWriters.h"

namespace quorvane::headless {
namespace {

// One GIF image as the file holds it, without the control block that carries its delay: the
// image descriptor, the local colour table and the LZW data.
struct GifImage {
  std::string bytes;
  int transparentIndex = NO_TRANSPARENT_COLOR;
  bool ok = false;
};

int appendToString(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)
      ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}

// The rectangle (x0, y0)-(x1, y1) of a frame, and which of its pixels changed since the last.
struct GifRegion {
  const FrameCopy& pixels;
  const FrameCopy* previous;
  int x0, y0, x1, y1;

  std::size_t offset(int x, int y) const {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(pixels.width) +
           static_cast<std::size_t>(x);
  }
  bool changed(std::size_t i) const { return !previous || pixels.at(i) != previous->at(i); }
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
};

// At most 256 colours of a region and their indices, and the index of a transparent pixel (one
// that equals the last frame) where one is left free.
struct GifPalette {
  std::vector<std::uint32_t> colours;
  std::unordered_map<std::uint32_t, GifByteType> index;
  int transparentIndex = NO_TRANSPARENT_COLOR;

  // The index of the palette's colour nearest `colour`.
  GifByteType nearest(std::uint32_t colour) const {
    std::size_t best = 0;
    long bestDistance = std::numeric_limits<long>::max();
    for (std::size_t i = 0; i < colours.size(); i++) {
      long distance = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const long d = static_cast<long>((colour >> shift) & 0xFF) -
                       static_cast<long>((colours[i] >> shift) & 0xFF);
        distance += d * d;
      }
      if (distance < bestDistance) bestDistance = distance, best = i;
    }
    return static_cast<GifByteType>(best);
  }
};

// The changed pixels' most frequent colours, and with no entry left for transparency the
// unchanged pixels' too.
GifPalette choosePalette(const GifRegion& region) {
  std::unordered_map<std::uint32_t, std::size_t> counts;
  // Bars are long runs of one colour: a run is counted in one step.
  auto count = [&](bool wantChanged) {
    std::uint32_t run = 0;
    std::size_t length = 0;
    for (int y = region.y0; y < region.y1; y++) {
      for (int x = region.x0; x < region.x1; x++) {
        const std::size_t i = region.offset(x, y);
        if (region.changed(i) != wantChanged) continue;
        const std::uint32_t colour = region.pixels.at(i);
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
  const bool transparency = region.previous && counts.size() < 256;
  if (!transparency && region.previous) count(false);
  std::vector<std::pair<std::uint32_t, std::size_t>> colours(counts.begin(), counts.end());
  // The most frequent first, ties by value, so that the same picture gives the same file.
  std::sort(colours.begin(), colours.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (colours.size() > 256) colours.resize(256);
  GifPalette palette;
  for (const auto& [colour, count] : colours) {
    palette.index[colour] = static_cast<GifByteType>(palette.colours.size());
    palette.colours.push_back(colour);
  }
  if (transparency) {
    palette.transparentIndex = static_cast<int>(palette.colours.size());
    palette.colours.push_back(0);
  }
  return palette;
}

// Each pixel of the region as its palette index; colours the palette lacks take the nearest
// one's, remembered in `palette`.
std::vector<GifByteType> indexPixels(const GifRegion& region, GifPalette& palette) {
  const bool transparency = palette.transparentIndex != NO_TRANSPARENT_COLOR;
  std::vector<GifByteType> indices(static_cast<std::size_t>(region.width()) *
                                   static_cast<std::size_t>(region.height()));
  std::size_t k = 0;
  bool haveLast = false;
  std::uint32_t lastColour = 0;
  GifByteType lastIndex = 0;
  for (int y = region.y0; y < region.y1; y++) {
    for (int x = region.x0; x < region.x1; x++) {
      const std::size_t i = region.offset(x, y);
      if (transparency && !region.changed(i)) {
        indices[k++] = static_cast<GifByteType>(palette.transparentIndex);
        continue;
      }
      const std::uint32_t colour = region.pixels.at(i);
      if (!haveLast || colour != lastColour) {
        auto found = palette.index.find(colour);
        if (found == palette.index.end()) {
          found = palette.index.emplace(colour, palette.nearest(colour)).first;
        }
        haveLast = true, lastColour = colour, lastIndex = found->second;
      }
      indices[k++] = lastIndex;
    }
  }
  return indices;
}

// The image descriptor, the local colour table and the LZW data of `indices`; none when giflib
// fails.
std::optional<std::string> encodeIndices(const GifRegion& region, const GifPalette& palette,
                                         std::vector<GifByteType>& indices) {
  int size = 2;
  while (size < static_cast<int>(palette.colours.size())) size *= 2;
  std::vector<GifColorType> entries(static_cast<std::size_t>(size), GifColorType{0, 0, 0});
  for (std::size_t i = 0; i < palette.colours.size(); i++) {
    const std::uint32_t colour = palette.colours[i];
    entries[i] = {static_cast<GifByteType>(colour >> 16), static_cast<GifByteType>(colour >> 8),
                  static_cast<GifByteType>(colour)};
  }
  std::string out;
  int code = 0;
  GifFileType* gif = EGifOpen(&out, appendToString, &code);
  if (!gif) return std::nullopt;
  ColorMapObject* map = GifMakeMapObject(size, entries.data());
  // The screen's header goes first; the image starts after it.
  bool ok = map && EGifPutScreenDesc(gif, region.pixels.width, region.pixels.height, 8, 0,
                                     nullptr) != GIF_ERROR;
  const std::size_t header = out.size();
  const int width = region.width(), height = region.height();
  ok = ok && EGifPutImageDesc(gif, region.x0, region.y0, width, height, false, map) != GIF_ERROR;
  if (map) GifFreeMapObject(map);
  for (int y = 0; ok && y < height; y++) {
    GifByteType* line =
        indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    ok = EGifPutLine(gif, line, width) != GIF_ERROR;
  }
  const std::size_t end = out.size();
  EGifCloseFile(gif, nullptr);
  if (!ok) return std::nullopt;
  return out.substr(header, end - header);
}

// The frame as the rectangle (x0, y0)-(x1, y1) of `pixels`. Pixels that equal the last frame
// are written transparent when the changed ones leave a palette entry free: long runs of one
// index compress to almost nothing, and sliding bars change only their edges. Encoded through
// a giflib handle of its own that writes to memory: the LZW code starts afresh at every image,
// so these are the bytes the file's own handle would write, whichever thread makes them.
GifImage encodeGifImage(const FrameCopy& pixels, const FrameCopy* previous, int x0, int y0, int x1,
                        int y1) {
  const GifRegion region{pixels, previous, x0, y0, x1, y1};
  GifPalette palette = choosePalette(region);
  std::vector<GifByteType> indices = indexPixels(region, palette);
  GifImage image;
  image.transparentIndex = palette.transparentIndex;
  if (auto bytes = encodeIndices(region, palette, indices)) {
    image.bytes = std::move(*bytes);
    image.ok = true;
  }
  return image;
}

class GifWriter : public FrameDiffWriter {
 public:
  using FrameDiffWriter::FrameDiffWriter;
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

  bool addFrame(cairo_surface_t* surface, std::span<const PixelRect> changed) override {
    return submitFrame(
        surface, changed,
        [](const FrameCopy& current, const FrameCopy* previous) {
          Encoded encoded;
          int x0 = 0, y0 = 0, x1 = current.width, y1 = current.height;
          if (previous) changedRectangle(current, *previous, &x0, &y0, &x1, &y1);
          // The same picture again: the previous frame is shown longer, unless its delay is
          // full; then a 1x1 image of nothing changed carries on.
          encoded.same = x1 <= x0;
          if (encoded.same) x0 = 0, y0 = 0, x1 = 1, y1 = 1;
          encoded.image = encodeGifImage(current, previous, x0, y0, x1, y1);
          return encoded;
        },
        [this](std::int64_t frame, Encoded encoded, std::string* error) {
          return commitFrame(frame, std::move(encoded), error);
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
    const int delay = static_cast<int>(times_.centiseconds(frame + 1) - times_.centiseconds(frame));
    // GIF delays stop at 65535 cs.
    if (encoded.same && pending_ && pendingDelay_ + delay <= 65535) {
      pendingDelay_ += delay;
      return true;
    }
    if (!encoded.image.ok || !flush()) {
      // giflib knows only that a write failed; the file knows why (a full disk).
      const std::string why = encoded.image.ok ? file_->writeFailure() : std::string();
      if (error) {
        *error = "cannot add frame " + std::to_string(frame) + " to '" + file_->path() +
                 "': " + (why.empty() ? "the encoder failed" : why);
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

  GifFileType* gif_ = nullptr;
  std::optional<GifImage> pending_;
  int pendingDelay_ = 0;
};
}  // namespace

std::unique_ptr<AnimationWriter> makeGifWriter(std::unique_ptr<OutputFile> file, int width,
                                               int height, FrameTimes times,
                                               EncodePipeline& pipeline, std::string* error) {
  return openWriter<GifWriter>(error, std::move(file), width, height, times, pipeline);
}

}  // namespace quorvane::headless
