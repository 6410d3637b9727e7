// The rows of a view's surface a host has not needed yet: a band of alike rows sent as a tiled
// fill reads only its first rows, so the rest are owed, copies of a row above them, and written
// only when something reads or draws over them or the row they come from.
#pragma once

#include <cairo.h>

#include <cstddef>
#include <vector>

#include "platform/PixelRect.h"

namespace quorvane {

class OwedRows {
 public:
  // How many rows of each band are copied down at once (0: all of them, and nothing is owed).
  int copyDownRows() const { return copyDownRows_; }
  void setCopyDownRows(int rows);

  bool empty() const { return owed_.empty(); }
  std::size_t size() const { return owed_.size(); }
  void clear() { owed_.clear(); }
  // The pixels that do not hold the picture yet, as rectangles.
  std::vector<PixelRect> rows() const;

  // Rows [rows.y, rows.y + rows.height) of the columns are owed copies of row `source`.
  void owe(const PixelRect& rows, int source);
  // Joins owed rows side by side that copy the same row.
  void merge();
  // Writes into `surface` the owed rows that meet any of `within`, or all of them for none given.
  void settle(cairo_surface_t* surface, const std::vector<PixelRect>* within = nullptr);
  // Drops the owed rows the new bands of alike rows draw over, and writes those that meet the
  // spans about to be drawn.
  void settleBefore(cairo_surface_t* surface, const std::vector<PixelRect>& spans,
                    const std::vector<PixelRect>& bands);

 private:
  struct OwedCopy {
    PixelRect rows;
    int source;
  };
  static void write(cairo_surface_t* surface, const OwedCopy& copy);

  int copyDownRows_ = 0;
  std::vector<OwedCopy> owed_;
  std::vector<OwedCopy> scratch_;  // kept to spare allocations
};

}  // namespace quorvane
