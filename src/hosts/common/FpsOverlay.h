// The --fps overlay: frames per second and load (the share of wall time not spent waiting
// for the next frame), measured over about a second and drawn bottom-left.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <string>

#include "platform/Drawing.h"

namespace quorvane {

class FpsMeter {
 public:
  explicit FpsMeter(std::int64_t start) : windowStart_(start) {}
  void frame() { ++frames_; }
  void waited(std::int64_t nanoseconds) { waited_ += nanoseconds; }
  // Closes the window when a second or more has passed; true when the figures changed.
  bool update(std::int64_t now);
  double fps() const { return fps_; }
  double load() const { return load_; }

 private:
  std::int64_t windowStart_;
  std::int64_t frames_ = 0;
  std::int64_t waited_ = 0;
  double fps_ = 0;
  double load_ = 0;
};

// "FPS: 30.0" over "Load: 4.2%", as printf's "FPS: %.1f" and "Load: %.1f%%".
std::string fpsLine(double fps);
std::string loadLine(double load);

// Draws the two lines on a dark box at the bottom-left of the surface, sized in points at
// `scale` device pixels per point; returns the pixels it covered (clipped to the surface).
PixelRect drawFpsOverlay(cairo_surface_t* target, double fps, double load, double scale = 1);

}  // namespace quorvane
