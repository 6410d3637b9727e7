// The view's picture in bands of alike rows: a band's first row is rasterised and the rest
// copied from it, and rows owed to a host's buffer are written before anything reads them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Drawing.h"
#include "platform/RowSpans.h"

namespace quorvane {
namespace {

// Damage rectangles of the same rows at most this many pixels apart are rasterised as one: the
// pixels between come out as they stand, and one write per row spares the row's second visit.
constexpr int kRasterGap = 16;

// Copies n pixels in a few 16-byte moves: strips are a handful of pixels wide, where a call of
// memcpy costs more than the pixels.
inline void copyRowPixels(unsigned char* to, const unsigned char* from, std::size_t n) {
  const std::size_t bytes = n * 4;
  if (bytes >= 16) {
    std::size_t at = 0;
    for (; at + 16 < bytes; at += 16) std::memcpy(to + at, from + at, 16);
    std::memcpy(to + bytes - 16, from + bytes - 16, 16);
  } else if (bytes >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + bytes - 8, from + bytes - 8, 8);
  } else if (bytes == 4) {
    std::memcpy(to, from, 4);
  }
}

}  // namespace

namespace drawing {

void mergeSpans(const std::vector<PixelRect>& rects, std::vector<PixelRect>& spans) {
  spans.clear();
  for (const PixelRect& rect : rects) {
    if (!spans.empty()) {
      PixelRect& last = spans.back();
      const int gap = rect.x - (last.x + last.width);
      if (last.y == rect.y && last.height == rect.height && gap >= 0 && gap <= kRasterGap) {
        last.width = rect.x + rect.width - last.x;
        continue;
      }
    }
    spans.push_back(rect);
  }
}

}  // namespace drawing

using drawing::mergeSpans;

void GraphicsContext::replayRegion(cairo_surface_t* target, const std::vector<DeviceBox>& boxes,
                                   const std::vector<PixelRect>& rects,
                                   std::vector<PixelRect>& alike) {
  // Rows of a span that an opaque box covers wholly, and that no box edge crosses, come out
  // identical: cairo draws the first of them and the others are copies of it.
  rasterRects_.clear();
  rowCopies_.clear();
  alike.clear();
  mergeSpans(rects, spans_);
  for (const PixelRect& rect : spans_) {
    const double rx0 = rect.x, rx1 = rect.x + rect.width;
    const double ry0 = rect.y, ry1 = rect.y + rect.height;
    bands_.assign({rect.y, rect.y + rect.height});
    for (const DeviceBox& box : boxes) {
      if (!(box.ex0 < rx1 && box.ex1 > rx0 && box.ey0 < ry1 && box.ey1 > ry0)) continue;
      for (double e : {box.ey0, box.ey1}) {
        const double f = std::floor(e);
        if (f > ry0 && f < ry1) bands_.push_back(static_cast<int>(f));
        if (f + 1 > ry0 && f + 1 < ry1 && f != e) bands_.push_back(static_cast<int>(f) + 1);
      }
    }
    std::sort(bands_.begin(), bands_.end());
    bands_.erase(std::unique(bands_.begin(), bands_.end()), bands_.end());
    for (std::size_t i = 0; i + 1 < bands_.size(); i++) {
      const int y0 = bands_[i], y1 = bands_[i + 1];
      bool uniform = false;
      if (y1 - y0 > 1) {
        for (const DeviceBox& box : boxes) {
          if (!(box.ex0 < rx1 && box.ex1 > rx0 && box.ey0 < y1 && box.ey1 > y0)) continue;
          // The first box to reach the band decides: it must reset every pixel of it.
          uniform = box.rgba[3] >= 1.0 && box.ex0 <= rx0 && box.ex1 >= rx1 && box.ey0 <= y0 &&
                    box.ey1 >= y1;
          break;
        }
      }
      rasterRects_.push_back({rect.x, y0, rect.width, uniform ? 1 : y1 - y0});
      // The rows after the first, which they are copied from.
      if (uniform) {
        rowCopies_.push_back({rect.x, y0 + 1, rect.width, y1 - y0 - 1});
        alike.push_back({rect.x, y0, rect.width, y1 - y0});
      }
    }
  }
  if (target == surface_ && !owed_.empty()) settleBefore(spans_, alike);
  replay(target, boxes, &rasterRects_, 0);
  copyRows(target);
  cairo_surface_mark_dirty(target);
}

void GraphicsContext::setCopyDownRows(int rows) {
  copyDownRows_ = std::max(rows, 0);
  if (copyDownRows_ == 0) settleRows();
}

std::vector<PixelRect> GraphicsContext::owedRows() const {
  std::vector<PixelRect> rows;
  for (const OwedCopy& copy : owed_) rows.push_back(copy.rows);
  return rows;
}

void GraphicsContext::writeOwed(const OwedCopy& copy) {
  unsigned char* data = cairo_image_surface_get_data(surface_);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface_));
  const auto at = [data, stride](int x, int y) {
    return data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
  };
  const auto width = static_cast<std::size_t>(copy.rows.width);
  for (int y = copy.rows.y; y < copy.rows.y + copy.rows.height; y++) {
    if (y + kPrefetchRows < copy.rows.y + copy.rows.height) {
      prefetchPixels(at(copy.rows.x, y + kPrefetchRows), width, true);
    }
    copyRowPixels(at(copy.rows.x, y), at(copy.rows.x, copy.source), width);
  }
}

void GraphicsContext::settleRows(const std::vector<PixelRect>* within) {
  if (owed_.empty()) return;
  cairo_surface_flush(surface_);
  const auto meets = [](const PixelRect& a, const PixelRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
  };
  std::erase_if(owed_, [&](const OwedCopy& copy) {
    if (within && std::none_of(within->begin(), within->end(),
                               [&](const PixelRect& r) { return meets(r, copy.rows); })) {
      return false;
    }
    writeOwed(copy);
    return true;
  });
  cairo_surface_mark_dirty(surface_);
}

void GraphicsContext::settleBefore(const std::vector<PixelRect>& spans,
                                   const std::vector<PixelRect>& bands) {
  // A band of alike rows resets every pixel of its own: what was owed there is owed no more.
  std::vector<PixelRect> pieces, next;
  owedScratch_.clear();
  for (const OwedCopy& copy : owed_) {
    subtractAll(copy.rows, bands, pieces, next);
    for (const PixelRect& piece : pieces) owedScratch_.push_back({piece, copy.source});
  }
  owed_.swap(owedScratch_);
  // The rest must be written before the spans change their pixels or the rows they copy.
  const auto meets = [](const PixelRect& a, const PixelRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
  };
  std::erase_if(owed_, [&](const OwedCopy& copy) {
    const PixelRect source{copy.rows.x, copy.source, copy.rows.width, 1};
    for (const PixelRect& span : spans) {
      if (meets(span, copy.rows) || meets(span, source)) {
        writeOwed(copy);
        return true;
      }
    }
    return false;
  });
}

void GraphicsContext::mergeOwed() {
  // A slide leaves a piece of the last frame's band behind at each edge, frame after frame:
  // side by side, they are one.
  std::sort(owed_.begin(), owed_.end(), [](const OwedCopy& a, const OwedCopy& b) {
    return std::tie(a.source, a.rows.y, a.rows.height, a.rows.x) <
           std::tie(b.source, b.rows.y, b.rows.height, b.rows.x);
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < owed_.size(); i++) {
    if (kept > 0) {
      OwedCopy& last = owed_[kept - 1];
      const OwedCopy& next = owed_[i];
      if (last.source == next.source && last.rows.y == next.rows.y &&
          last.rows.height == next.rows.height && last.rows.x + last.rows.width == next.rows.x) {
        last.rows.width += next.rows.width;
        continue;
      }
    }
    owed_[kept++] = owed_[i];
  }
  owed_.resize(kept);
}

void GraphicsContext::owe(const PixelRect& rows, int source) {
  // Columns side by side that copy the same row join: a slide's strips, frame after frame.
  for (OwedCopy& copy : owed_) {
    if (copy.source != source || copy.rows.y != rows.y || copy.rows.height != rows.height) {
      continue;
    }
    if (copy.rows.x + copy.rows.width == rows.x) {
      copy.rows.width += rows.width;
      return;
    }
    if (rows.x + rows.width == copy.rows.x) {
      copy.rows.x = rows.x;
      copy.rows.width += rows.width;
      return;
    }
  }
  owed_.push_back({rows, source});
}

std::vector<PixelRect> GraphicsContext::replayOnto(cairo_surface_t* target,
                                                   const std::vector<PixelRect>& rects) {
  catchUp();
  settleRows();  // the caller copies from surface() what the fills leave undecided
  std::vector<PixelRect> clipped, wanted;
  for (const PixelRect& rect : rects) {
    const PixelRect inside = clipRect(rect, width_, height_);
    if (inside.width > 0) clipped.push_back(inside);
  }
  // Joined here as replayRegion would join them, so that the pixels between count as asked for.
  mergeSpans(clipped, wanted);
  if (wanted.empty() || !lastValid_ || lastBoxes_.empty() || target == nullptr ||
      target == surface_ || cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE ||
      cairo_image_surface_get_format(target) != CAIRO_FORMAT_RGB24 ||
      cairo_image_surface_get_width(target) != width_ ||
      cairo_image_surface_get_height(target) != height_) {
    return wanted;
  }
  std::vector<PixelRect> undecided = undecidedBy(lastBoxes_, wanted);
  cairo_surface_flush(target);
  replayRegion(target, lastBoxes_, wanted, replayAlike_);
  return undecided;
}

void GraphicsContext::copyRows(cairo_surface_t* target) {
  if (rowCopies_.empty()) return;
  if (target == surface_ && copyDownRows_ > 0) {
    // rowCopies_ start one row below their band's first row.
    for (PixelRect& copy : rowCopies_) {
      const int keep = copyDownRows_ - 1;
      if (copy.height <= keep) continue;
      owe({copy.x, copy.y + keep, copy.width, copy.height - keep}, copy.y - 1);
      copy.height = keep;
    }
    std::erase_if(rowCopies_, [](const PixelRect& copy) { return copy.height <= 0; });
    mergeOwed();
    // Past this many, the owed rows are written rather than searched frame after frame.
    if (owed_.size() > 256) settleRows();
  }
  unsigned char* data = cairo_image_surface_get_data(target);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(target));
  const auto at = [data, stride](int x, int y) {
    return data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
  };
  // Plain stores, without asking for the rows ahead: the store buffer overlaps their misses,
  // where a prefetch (a read, in this build) stalls on each new page and fetches a line the
  // compositor shares only to take it for writing again. Measured under sway at 4K, in one
  // pass over a reused buffer's stale strips and the frame's: the view's share fell by a
  // sixth to a fifth (7 and 20 bars); on X11, which copies 64 rows a band, it did not change.
  forEachRowAcross(rowCopies_, [&at](const PixelRect& copy, int y) {
    copyRowPixels(at(copy.x, y), at(copy.x, copy.y - 1), static_cast<std::size_t>(copy.width));
  });
}

}  // namespace quorvane
