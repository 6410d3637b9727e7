/*
 * Keeps a list of pending row copies, each a rectangle plus the one row its pixels come from, and
 * carries them out late, straight in the surface's memory. New copies are queued and joined with
 * their neighbours; settling writes entries and drops them from the list. The source row is read
 * only at the moment of writing, so settleBefore has to run before the new drawing changes that
 * row.
 */
#include "platform/OwedRows.h"

#include <algorithm>
#include <tuple>

#include "platform/Drawing.h"
#include "platform/RowSpans.h"

namespace quorvane {

using drawing::copyRowPixels;

void OwedRows::setCopyDownRows(int rows) {
  copyDownRows_ = std::max(rows, 0);
}

std::vector<PixelRect> OwedRows::rows() const {
  std::vector<PixelRect> rows;
  for (const OwedCopy& copy : owed_) rows.push_back(copy.rows);
  return rows;
}

void OwedRows::write(cairo_surface_t* surface, const OwedCopy& copy) {
  unsigned char* data = cairo_image_surface_get_data(surface);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const auto at = [data, stride](int x, int y) {
    // Stride is in bytes and can exceed width * 4: with a stride of 400, pixel (3, 2) starts at
    // byte 812.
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

void OwedRows::settle(cairo_surface_t* surface, const std::vector<PixelRect>* within) {
  if (owed_.empty()) return;
  // The writes below bypass cairo, so its pending drawing must land first and it must be told of
  // the change afterwards.
  cairo_surface_flush(surface);
  const auto meets = [](const PixelRect& a, const PixelRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
  };
  std::erase_if(owed_, [&](const OwedCopy& copy) {
    // A null `within` settles everything, an empty list nothing; an entry met only in part is
    // still written whole.
    if (within && std::none_of(within->begin(), within->end(),
                               [&](const PixelRect& r) { return meets(r, copy.rows); })) {
      return false;
    }
    write(surface, copy);
    return true;
  });
  cairo_surface_mark_dirty(surface);
}

void OwedRows::settleBefore(cairo_surface_t* surface, const std::vector<PixelRect>& spans,
                            const std::vector<PixelRect>& bands) {
  // A band of alike rows resets every pixel of its own: what was owed there is owed no more.
  std::vector<PixelRect> pieces, next;
  scratch_.clear();
  for (const OwedCopy& copy : owed_) {
    // One entry can split into several with the same source: rows 10 to 19 under a band over 13 to
    // 15 leave 10 to 12 and 16 to 19.
    subtractAll(copy.rows, bands, pieces, next);
    for (const PixelRect& piece : pieces) scratch_.push_back({piece, copy.source});
  }
  owed_.swap(scratch_);
  // The rest must be written before the spans change their pixels or the rows they copy.
  const auto meets = [](const PixelRect& a, const PixelRect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
  };
  std::erase_if(owed_, [&](const OwedCopy& copy) {
    // Only the entry's own columns of the source row matter; a span elsewhere in that row changes
    // nothing it copies.
    const PixelRect source{copy.rows.x, copy.source, copy.rows.width, 1};
    for (const PixelRect& span : spans) {
      if (meets(span, copy.rows) || meets(span, source)) {
        write(surface, copy);
        return true;
      }
    }
    return false;
  });
}

void OwedRows::merge() {
  // A slide leaves a piece of the last frame's band behind at each edge, frame after frame:
  // side by side, they are one.
  std::sort(owed_.begin(), owed_.end(), [](const OwedCopy& a, const OwedCopy& b) {
    // With x compared last, pieces that can join become neighbours, so one pass suffices: widths
    // 4, 4 and 2 at x = 0, 4 and 8 end as one of 10.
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

void OwedRows::owe(const PixelRect& rows, int source) {
  // Columns side by side that copy the same row join: a slide's strips, frame after frame.
  for (OwedCopy& copy : owed_) {
    // Only the first neighbour found grows: adding columns 4 to 7 between 0 to 3 and 8 to 11
    // leaves two entries until merge joins them.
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

}  // namespace quorvane
