/*
 * Counts frames and waiting time, turns them into a rate and a load about once a second, and
 * paints both figures on a cairo image surface. A frame loop feeds FpsMeter through frame() and
 * waited(); update() closes the window, keeps the results and starts the next one. Drawing takes
 * the figures as plain numbers and holds no state, so they stay on screen unchanged between two
 * updates.
 */
#include "hosts/common/FpsOverlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hosts/common/Presentation.h"

namespace quorvane {

bool FpsMeter::update(std::int64_t now) {
  const std::int64_t elapsed = now - windowStart_;
  if (elapsed < 1000000000) return false;
  const double seconds = static_cast<double>(elapsed) / 1e9;
  fps_ = static_cast<double>(frames_) / seconds;
  // Load is the part of the window not spent waiting: 0.95 s waited in a window of 1 s gives 5.
  // Waits that add up to more than the window would give a negative load, hence the clamp.
  load_ = std::clamp(100.0 * (1.0 - static_cast<double>(waited_) / static_cast<double>(elapsed)),
                     0.0, 100.0);
  windowStart_ = now;
  frames_ = 0;
  waited_ = 0;
  return true;
}

std::string fpsLine(double fps) {
  char text[64];
  std::snprintf(text, sizeof text, "FPS: %.1f", fps);
  return text;
}

std::string loadLine(double load) {
  char text[64];
  std::snprintf(text, sizeof text, "Load: %.1f%%", load);
  return text;
}

PixelRect drawFpsOverlay(cairo_surface_t* target, double fps, double load, double scale) {
  const int width = cairo_image_surface_get_width(target);
  const int height = cairo_image_surface_get_height(target);
  if (width == 0 || height == 0) return {};
  // Readable on a phone-sized preview and on a 4K monitor alike; in points, as the view is.
  const double size = std::clamp(static_cast<double>(height) / scale / 45.0, 9.0, 28.0) * scale;
  const std::string lines[2] = {fpsLine(fps), loadLine(load)};

  cairo_t* cr = cairo_create(target);
  cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, size);
  cairo_font_extents_t font{};
  cairo_font_extents(cr, &font);
  double textWidth = 0;
  for (const std::string& line : lines) {
    cairo_text_extents_t extents{};
    cairo_text_extents(cr, line.c_str(), &extents);
    textWidth = std::max(textWidth, extents.x_advance);
  }
  const double margin = std::round(size * 0.5);
  const double lineHeight = std::ceil(font.height);
  const double boxWidth = std::ceil(textWidth + 2 * margin);
  const double boxHeight = std::ceil(2 * lineHeight + 2 * margin);
  const double boxY = height - boxHeight;

  cairo_set_source_rgba(cr, 0, 0, 0, 0.6);
  cairo_rectangle(cr, 0, boxY, boxWidth, boxHeight);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  for (int i = 0; i < 2; ++i) {
    // cairo places text by its baseline, so the ascent is added to reach it from the top of the
    // line.
    cairo_move_to(cr, margin, boxY + margin + font.ascent + i * lineHeight);
    cairo_show_text(cr, lines[i].c_str());
  }
  cairo_destroy(cr);
  cairo_surface_flush(target);
  // Clipped while still in double: at a scale far past the usable ones the box would not fit
  // in an int (or the font's extents not be numbers at all).
  const double top = boxY > 0 ? std::min(boxY, static_cast<double>(height)) : 0.0;
  const double right = boxWidth < width ? boxWidth : width;
  return clipRect({0, static_cast<int>(top), static_cast<int>(right), height}, width, height);
}

}  // namespace quorvane
