// The view's picture in bands of alike rows: a band's first row is rasterised and the rest
// copied from it, and rows owed to a host's buffer are written before anything reads them.
#include "platform/AlikeRows.h"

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

using drawing::copyRowPixels;
using drawing::mergeSpans;

void AlikeRowPlan::plan(const std::vector<DeviceBox>& boxes, const std::vector<PixelRect>& rects,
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
}

void GraphicsContext::replayRegion(cairo_surface_t* target, const std::vector<DeviceBox>& boxes,
                                   const std::vector<PixelRect>& rects,
                                   std::vector<PixelRect>& alike) {
  rowPlan_.plan(boxes, rects, alike);
  const bool own = target == surface_.get();
  if (own && !owed_.empty()) owed_.settleBefore(target, rowPlan_.spans(), alike);
  replay(target, boxes, &rowPlan_.rasterRects(), 0);
  rowPlan_.copyRows(target, own ? &owed_ : nullptr);
  cairo_surface_mark_dirty(target);
}

void GraphicsContext::setCopyDownRows(int rows) {
  owed_.setCopyDownRows(rows);
  if (owed_.copyDownRows() == 0) settleRows();
}

void GraphicsContext::settleRows(const std::vector<PixelRect>* within) {
  owed_.settle(surface_.get(), within);
}

std::vector<PixelRect> GraphicsContext::owedRows() const {
  return owed_.rows();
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
  if (wanted.empty() || !lastValid_ || lastBoxes_.empty() || target == surface_.get() ||
      !PictureSurface::fits(target, width_, height_)) {
    return wanted;
  }
  std::vector<PixelRect> undecided = undecidedBy(lastBoxes_, wanted);
  cairo_surface_flush(target);
  replayRegion(target, lastBoxes_, wanted, replayAlike_);
  return undecided;
}

void AlikeRowPlan::copyRows(cairo_surface_t* target, OwedRows* owed) {
  if (rowCopies_.empty()) return;
  if (owed != nullptr && owed->copyDownRows() > 0) {
    // rowCopies_ start one row below their band's first row.
    for (PixelRect& copy : rowCopies_) {
      const int keep = owed->copyDownRows() - 1;
      if (copy.height <= keep) continue;
      owed->owe({copy.x, copy.y + keep, copy.width, copy.height - keep}, copy.y - 1);
      copy.height = keep;
    }
    std::erase_if(rowCopies_, [](const PixelRect& copy) { return copy.height <= 0; });
    owed->merge();
    // Past this many, the owed rows are written rather than searched frame after frame.
    if (owed->size() > 256) owed->settle(target);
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
