/*
 * Advances one bar a frame at a time and turns its signed state into a rectangle to paint.
 * setDirection() picks the growth steps, update() applies them or slides the anchor, and
 * isComplete() tells when the bound is passed. Extents go negative while a bar grows left or down;
 * the getters shift the corner and drop the sign, leaving the stored values raw.
 */
#include "saver/Bar.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/Random.h"
#include "saver/Constants.h"

namespace quorvane {

float wholeMagnitude(float v) {
  if (std::isnan(v)) return 0.0f;
  // 2^31 is the first float that no int32 holds; the magnitude of INT32_MIN does not fit either.
  constexpr float kLimit = 2147483648.0f;
  if (v >= kLimit || v <= -kLimit) {
    return static_cast<float>(std::numeric_limits<std::int32_t>::max());
  }
  // In range by now, so the cast is defined; 7.9 and -7.9 both give 7.
  const std::int32_t truncated = static_cast<std::int32_t>(v);
  return static_cast<float>(std::abs(truncated));
}

Bar::Bar(NSPoint point, float height, float width, float maxHeight, float maxWidth) {
  setPoint(point);
  setHeight(height);
  setWidth(width);
  setDirection(BarDirectionRight);
  this->maxHeight = maxHeight;
  this->maxWidth = maxWidth;
}

void Bar::setDirection(std::int32_t direction) {
  this->direction = direction;
  const double s = SSRandomFloatBetween(8.0, 15.0);
  switch (direction) {
    case BarDirectionRight:
      widthDelta = static_cast<float>(s);
      heightDelta = 0;
      break;
    case BarDirectionDown:
      widthDelta = 0;
      heightDelta = static_cast<float>(s * -1.0);
      break;
    case BarDirectionLeft:
      widthDelta = static_cast<float>(s * -1.0);
      heightDelta = 0;
      break;
    case BarDirectionUp:
      widthDelta = 0;
      heightDelta = static_cast<float>(s);
      break;
    default:
      break;  // not a direction: the draw is made, the motion stays as it was
  }
}

bool Bar::update() {
  switch (animationType) {
    case AnimationTypeGrow: {
      // Tested before growing, so the step that passes the bound still returns false: from width 0
      // with steps of 10 and maxWidth 100, the 11th call reaches 110 and the 12th returns true.
      const bool complete = isComplete();
      if (!complete) {
        height = height + heightDelta;
        width = width + widthDelta;
      }
      return complete;
    }
    case AnimationTypeSlideRight: {
      double x = static_cast<double>(static_cast<float>(point.x + 2.0));
      // Judged on the position before this step; on a wrap the advanced x is dropped and the bar
      // restarts at -width, just outside the left edge.
      const bool complete = isComplete();
      if (complete) x = static_cast<double>(-width);
      point = NSPoint{x, point.y};
      // Set on every step, so a sliding bar spans the full height whatever height it was built
      // with.
      height = maxHeight;
      return complete;
    }
    case AnimationTypeSlideUp: {
      double y = static_cast<double>(static_cast<float>(point.y + 2.0));
      const bool complete = isComplete();
      if (complete) y = static_cast<double>(-height);
      point = NSPoint{point.x, y};
      width = maxWidth;
      return complete;
    }
    default:
      return false;
  }
}

bool Bar::isComplete() const {
  switch (animationType) {
    case AnimationTypeGrow:
      switch (direction) {
        case BarDirectionDown:
        case BarDirectionUp:
          return wholeMagnitude(height) > maxHeight;
        case BarDirectionRight:
        case BarDirectionLeft:
          // Compares whole units: a width of 100.9 counts as 100 and is not yet past a bound of
          // 100.
          return wholeMagnitude(width) > maxWidth;
        default:
          return false;
      }
    case AnimationTypeSlideRight:
      return point.x > static_cast<double>(maxWidth);
    case AnimationTypeSlideUp:
      return point.y > static_cast<double>(maxHeight);
    default:
      return false;
  }
}

float Bar::getX() const {
  // A bar growing left has its anchor at the right edge: point.x 800 and width -20 give 780.
  if (width < 0) return static_cast<float>(point.x + static_cast<double>(width));
  return static_cast<float>(point.x);
}

float Bar::getY() const {
  if (height < 0) return static_cast<float>(point.y + static_cast<double>(height));
  return static_cast<float>(point.y);
}

float Bar::getWidth() const {
  return wholeMagnitude(width);
}
float Bar::getHeight() const {
  return wholeMagnitude(height);
}

}  // namespace quorvane
