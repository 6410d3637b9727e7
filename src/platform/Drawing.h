// Device colours, rectangle fills and the per-view persistent surface they land on.
//
// A view paints through NSColor::set and NSBezierPath::fillRect while its GraphicsContext is
// current (the base view makes it current around drawRect). Every fill of a redraw is recorded,
// in order, with its rectangle in view coordinates and its colour as it was made; when the
// redraw ends the fills are rasterised with cairo onto the persistent surface, which keeps its
// pixels from one redraw to the next.
//
// Only the pixels that can differ from the last picture are rasterised: the redraw's fills, as
// device boxes, are compared with those of the last redraw that painted (Damage.h), and all is
// replayed with a clip to the pixels where they may act differently. Inside that clip the result
// is the same as replaying every fill on the whole surface, outside it the surface already holds
// what a whole replay would give, so the picture is always that of the literal repaint.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/AlikeRows.h"
#include "platform/Damage.h"
#include "platform/Foundation.h"
#include "platform/OwedRows.h"
#include "platform/PictureSurface.h"
#include "platform/StaleRegion.h"

namespace quorvane {

struct DeviceColor {
  enum class Model { RGB, HSB };
  Model model = Model::RGB;
  // red, green, blue, alpha for RGB; hue, saturation, brightness, alpha for HSB.
  std::array<double, 4> components{0, 0, 0, 1};

  // Red, green, blue and alpha; HSB by the standard hexcone conversion.
  std::array<double, 4> rgba() const;
  bool operator==(const DeviceColor&) const = default;
};

class NSColor {
 public:
  static NSColor colorWithDeviceRed(double red, double green, double blue, double alpha);
  static NSColor colorWithDeviceHue(double hue, double saturation, double brightness, double alpha);
  // Makes this the fill colour of the current graphics context.
  void set() const;
  const DeviceColor& deviceColor() const { return color_; }

 private:
  explicit NSColor(DeviceColor color) : color_(color) {}
  DeviceColor color_;
};

class NSBezierPath {
 public:
  // Fills origin plus size with the current fill colour.
  static void fillRect(NSRect rect);
};

// Calls visit(rect, y) for every row y of every rectangle, row by row down the image and across
// all the rectangles that reach the row (in no set order within it): each row, and the memory
// pages it lies on, is visited once however many rectangles cross it, where rectangle by
// rectangle would visit it once for each. Reorders `rects`.
template <class Visit>
void forEachRowAcross(std::vector<PixelRect>& rects, Visit&& visit) {
  std::sort(rects.begin(), rects.end(),
            [](const PixelRect& a, const PixelRect& b) { return a.y < b.y; });
  // rects[0, active) reach the current row; [active, next) are done; [next, end) are to come.
  std::size_t active = 0, next = 0;
  int y = 0;
  while (active > 0 || next < rects.size()) {
    if (active == 0) y = std::max(y, rects[next].y);
    while (next < rects.size() && rects[next].y <= y) std::swap(rects[active++], rects[next++]);
    for (std::size_t i = 0; i < active;) {
      if (y >= rects[i].y + rects[i].height) {
        std::swap(rects[i], rects[--active]);
        continue;
      }
      visit(rects[i], y);
      i++;
    }
    y++;
  }
}

// How many rows ahead a copy of rows out of another buffer, or of owed rows, asks for the rows
// it will write: measured on the X11 host at 4K, 8 and 16 did alike and halved the view's time
// at 50 bars; 4 did less. (The copy down of a band drawn now asks for none: copyRows.)
inline constexpr int kPrefetchRows = 8;

// Asks for every cache line of `pixels` 32-bit pixels at `at`, to be read or written soon: the
// rows of a strip lie a page apart, where the processor's own prefetching does not follow them,
// and their lines are often in the cache of the server the picture is shown by, which read them
// last frame.
inline void prefetchPixels(const void* at, std::size_t pixels, bool forWrite) {
  const auto first = reinterpret_cast<std::uintptr_t>(at) & ~std::uintptr_t{63};
  const auto end = reinterpret_cast<std::uintptr_t>(at) + pixels * 4;
  for (std::uintptr_t line = first; line < end; line += 64) {
    if (forWrite) {
      __builtin_prefetch(reinterpret_cast<const void*>(line), 1);
    } else {
      __builtin_prefetch(reinterpret_cast<const void*>(line), 0);
    }
  }
}

struct Fill {
  NSRect rect;
  DeviceColor color;
  bool operator==(const Fill&) const = default;
};

// The longest side of a drawing surface in device pixels: cairo's image surfaces stop there, and
// so do X windows.
inline constexpr int kMaxSurfaceSide = 32767;

// The drawing target of one view: a cairo image surface of whole device pixels. View coordinates
// (points; bounds origin at the bottom-left, y upward) are multiplied by the scale, device pixels
// per point, and flipped so that row 0 of the image is the top. Fills are recorded in points;
// damage is in device pixels.
class GraphicsContext {
 public:
  // `scale` must be finite and above 0 (ScreenSaverView checks it).
  GraphicsContext(int pixelWidth, int pixelHeight, double scale = 1);
  ~GraphicsContext();
  GraphicsContext(const GraphicsContext&) = delete;
  GraphicsContext& operator=(const GraphicsContext&) = delete;

  // The context that NSColor::set and NSBezierPath::fillRect act on, or null.
  static GraphicsContext* current();
  class MakeCurrent {
   public:
    explicit MakeCurrent(GraphicsContext& context);
    ~MakeCurrent();
    MakeCurrent(const MakeCurrent&) = delete;
    MakeCurrent& operator=(const MakeCurrent&) = delete;

   private:
    GraphicsContext* previous_;
  };

  // The view coordinate that lands on the surface's bottom-left corner. A change makes the next
  // redraw that paints repaint the whole surface.
  void setBoundsOrigin(NSPoint origin);
  // New pixel size; the pixels that fit are kept, the rest starts black. The next redraw that
  // paints repaints the whole surface.
  void resize(int pixelWidth, int pixelHeight);
  // Device pixels per point. A change makes the next redraw that paints repaint the whole surface.
  void setScale(double scale);
  double scale() const { return scale_; }

  // Draws from now on into `surface`, an RGB24 image surface of this context's pixel size (false,
  // and nothing changes, for any other): memory a host presents from, such as a shared-memory
  // image the X server reads, so that presenting needs no copy. The current picture is carried
  // over and the context holds a reference; the memory under it must stay until a resize (which
  // goes back to a surface of the context's own), another adoptSurface, or the context's end.
  // A host that knows `surface` already holds the current picture (say, fresh zeroed memory for
  // a context that has not painted yet) passes keepPicture false and spares the copy.
  bool adoptSurface(cairo_surface_t* surface, bool keepPicture = true);
  // Draws from now on into `surface`, as adoptSurface does, which holds the current picture
  // except within `stale` (a reused buffer that lacks the last frames' changes). Those pixels
  // are brought up to the picture by the next endRedraw, in the same pass along the rows as its
  // own damage wherever its fills decide them (so that a row is written once, not once to catch
  // up and once more to draw), or by catchUp, which the host calls after the redraw, before it
  // presents or reads the surface. Until then the surface drawn into before must stay: the
  // pixels no fill decides are copied from it. The damage of the redraw stays what changed
  // from the last picture.
  bool adoptStaleSurface(cairo_surface_t* surface, const std::vector<PixelRect>& stale);
  // Brings the pixels adoptStaleSurface left stale up to the current picture now, and lets go
  // of the surface drawn into before. Resizing, adopting and replayOnto do it first.
  void catchUp();
  // The pixels adoptStaleSurface left stale that are still to be brought up to the picture.
  const std::vector<PixelRect>& stale() const { return stale_.rects(); }

  // Diagnostic: rasterise every fill of every redraw on the whole surface, and report the whole
  // surface as damage after every redraw, even one that paints nothing.
  void setFullRepaint(bool fullRepaint) { fullRepaint_ = fullRepaint; }

  // For a host that sends bands of alike rows as tiled fills, which read only their first rows:
  // copy down only the first `rows` rows of each band (0, the default: all of them) and owe the
  // rest. Owed rows are written when a later redraw would draw over them or over the rows they
  // come from, before the surface is resized, handed over or replayed onto another, and by
  // settleRows; a host settles the rows of anything else it reads.
  void setCopyDownRows(int rows);
  // Writes the owed rows that meet any of `rects`, or all of them for none given.
  void settleRows(const std::vector<PixelRect>* within = nullptr);
  // The pixels that do not hold the picture yet, as rectangles.
  std::vector<PixelRect> owedRows() const;

  void beginRedraw();
  void setFillColor(const DeviceColor& color) { fillColor_ = color; }
  void fillRect(NSRect rect);
  // Rasterises the fills recorded since beginRedraw where they can change a pixel.
  void endRedraw();

  // The fills of the current or last redraw, in order.
  const std::vector<Fill>& fills() const { return fills_; }
  // The pixels the last endRedraw may have changed, as disjoint rectangles inside the surface;
  // empty when it changed none. A host presents only these.
  const std::vector<PixelRect>& damage() const { return damage_; }
  // Rectangles the last endRedraw drew (its damage, with the pixels between strips of the same
  // rows that were drawn with them) whose rows are all alike, pixel for pixel, each at least two
  // rows high: cairo drew their first row and the others are copies of it. A host may send the
  // first rows and have the server repeat them. Cleared by a resize.
  const std::vector<PixelRect>& alikeBands() const { return alikeBands_; }
  // Whether every row (or every column) of the whole picture is alike, by the fills of the last
  // redraw that painted: a host may then show one line stretched over the surface.
  AlikeLines alikeLines() const {
    return lastValid_ && stale_.empty() ? quorvane::alikeLines(lastBoxes_, width_, height_)
                                        : AlikeLines::Neither;
  }

  // Rasterises the current picture onto `target`, an RGB24 image surface of this context's pixel
  // size, within `rects`, from the fills of the last redraw that painted (with alike rows copied
  // down as endRedraw does), and returns the pixels of `rects` those fills do not decide: ones no
  // opaque fill covers wholly keep something of older pictures, and with no fills for the present
  // size and mapping it is all of `rects`. The caller copies those from surface(). The pixels
  // rasterised are those of surface(), so a second buffer is brought up to date without reading
  // the first.
  std::vector<PixelRect> replayOnto(cairo_surface_t* target, const std::vector<PixelRect>& rects);

  int pixelWidth() const { return width_; }
  int pixelHeight() const { return height_; }
  // CAIRO_FORMAT_RGB24: one 32-bit pixel each, the top row first.
  cairo_surface_t* surface() const { return surface_.get(); }

 private:
  std::optional<DeviceBox> deviceBox(const Fill& fill) const;
  static void replay(cairo_surface_t* target, const std::vector<DeviceBox>& boxes,
                     const std::vector<PixelRect>* clip, std::size_t first);
  // Replays `boxes` onto `target` within `rects` (disjoint, inside the surface), drawing each band
  // of alike rows once and copying it down; the bands go to `alike`.
  void replayRegion(cairo_surface_t* target, const std::vector<DeviceBox>& boxes,
                    const std::vector<PixelRect>& rects, std::vector<PixelRect>& alike);
  // The parts of `rects` that no opaque box of `boxes` covers wholly: there the picture keeps
  // something of the pictures before.
  std::vector<PixelRect> undecidedBy(const std::vector<DeviceBox>& boxes,
                                     std::vector<PixelRect> rects) const;
  // Brings `rects` of surface_ up to the last redraw's picture from its fills, copying from the
  // surface drawn into before what they leave undecided.
  void catchUpFromLast(const std::vector<PixelRect>& rects);

  int width_;
  int height_;
  NSPoint boundsOrigin_;
  double scale_;
  PictureSurface surface_;
  DeviceColor fillColor_;
  std::vector<Fill> fills_;
  std::vector<PixelRect> damage_;
  bool fullRepaint_ = false;
  // The device boxes of this redraw, and of the last one that painted. lastValid_ is false until
  // a redraw has painted on the surface at its present size and mapping.
  std::vector<DeviceBox> boxes_;
  std::vector<DeviceBox> lastBoxes_;
  bool lastValid_ = false;
  AlikeRowPlan rowPlan_;
  std::vector<PixelRect> alikeBands_;
  std::vector<PixelRect> replayAlike_;
  OwedRows owed_;
  // What adoptStaleSurface left to bring up to the picture.
  StaleRegion stale_;
  std::vector<PixelRect> drawScratch_;
};

}  // namespace quorvane
