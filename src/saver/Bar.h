// One coloured, axis-aligned bar: grows out of its anchor in one of four directions, or slides
// right or up and wraps around. Single-precision extents and bounds, a double-precision anchor.
#pragma once

#include <cstdint>

#include "platform/Foundation.h"

namespace quorvane {

class Bar {
 public:
  // Note the order: height before width. The new bar slides right by default and has drawn
  // its first speed, set to grow rightward.
  Bar(NSPoint point, float height, float width, float maxHeight, float maxWidth);

  void setAnimationType(std::int64_t animationType) { this->animationType = animationType; }
  // Stores the direction and draws a fresh speed of 8 to 15 (exactly one random draw).
  void setDirection(std::int32_t direction);

  // Advances one frame. Growing: true when the bar was already complete before this step (and
  // then nothing changes). Sliding: true on the step on which the bar wraps.
  bool update();
  bool isComplete() const;

  // The rectangle to paint: lower-left corner and a size that is never negative.
  float getX() const;
  float getY() const;
  float getWidth() const;
  float getHeight() const;

  float getHue() const { return hue; }
  void setHue(float hue) { this->hue = hue; }
  void setPoint(NSPoint point) { this->point = point; }
  void setWidth(float width) { this->width = width; }
  void setHeight(float height) { this->height = height; }

  // Read access for tests and diagnostics.
  NSPoint getPoint() const { return point; }
  float getRawWidth() const { return width; }
  float getRawHeight() const { return height; }
  float getWidthDelta() const { return widthDelta; }
  float getHeightDelta() const { return heightDelta; }
  float getMaxWidth() const { return maxWidth; }
  float getMaxHeight() const { return maxHeight; }
  std::int64_t getAnimationType() const { return animationType; }
  std::int32_t getDirection() const { return direction; }

 private:
  float height = 0;
  float heightDelta = 0;
  float hue = 0;
  float maxHeight = 0;
  float maxWidth = 0;
  float width = 0;
  float widthDelta = 0;
  NSPoint point;
  std::int64_t animationType = 1;  // AnimationTypeSlideRight
  std::int32_t direction = 0;      // BarDirectionRight
};

// v truncated toward zero to a 32-bit integer, made non-negative, back in single precision.
// Saturates where the integer cannot hold the value (and maps NaN to 0), so that every float
// has a defined magnitude.
float wholeMagnitude(float v);

}  // namespace quorvane
