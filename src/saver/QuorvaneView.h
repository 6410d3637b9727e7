// The screen saver's principal view: lays out the bars, steps and paints them on every redraw,
// holds a finished picture, restarts from the next edge, colours the bars by the chosen scheme,
// and offers the configuration sheet.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/AppKit.h"
#include "platform/Foundation.h"
#include "platform/ScreenSaverView.h"
#include "saver/Bar.h"

namespace quorvane {

class QuorvaneView final : public ScreenSaverView {
 public:
  // Host operations; startAnimation and stopAnimation are the base class's own.
  bool initWithFrame(NSRect frame, bool isPreview) override;
  void drawRect(NSRect rect) override;
  void animateOneFrame() override;
  bool hasConfigureSheet() override;
  std::shared_ptr<NSWindow> configureSheet() override;
  void viewDidMoveToWindow() override;
  bool isOpaque() const override;

  // Hue assignment.
  float getBarColor() const;
  void changeBarColors();

  // The sheet's actions; the sender is not used.
  void colorSchemeUpdate(NSObject* sender);
  void infoClick(NSObject* sender);
  void okClick(NSObject* sender);
  void websiteClick(NSObject* sender);

  // Read access for hosts, tests and diagnostics, each named after the field it reads.
  std::int64_t getAnimationType() const { return animationType; }
  std::int64_t getBarCount() const { return barCount; }
  std::int64_t getColorSchemeType() const { return colorSchemeType; }
  std::int64_t getBarObjectCount() const { return barObjectCount; }
  std::int64_t getBarsCompleteCount() const { return barsCompleteCount; }
  std::int32_t getBarDirection() const { return barDirection; }
  std::int32_t getBarsProcessedCount() const { return barsProcessedCount; }
  bool isDrawBackground() const { return mDrawBackground; }  // a rebuild is pending
  bool isBarsComplete() const { return barsComplete; }       // a finished picture is held
  const std::vector<std::unique_ptr<Bar>>& getBarArray() const { return barArray; }
  const HueArray& getHueArray() const { return hueArray; }
  // Tests only: the counter's wrap past the largest 32-bit value is out of reach of real frames.
  void setBarsProcessedCountForTesting(std::int32_t count) { barsProcessedCount = count; }

  // The loader connects the sheet's window and menus to these.
  void setConfigSheet(std::shared_ptr<NSWindow> window) { configSheet = std::move(window); }
  void setAnimationTypePopUpButton(std::shared_ptr<NSPopUpButton> menu) {
    animationTypePopUpButton = std::move(menu);
  }
  void setBarCountPopUpButton(std::shared_ptr<NSPopUpButton> menu) {
    barCountPopUpButton = std::move(menu);
  }
  void setColorSchemePopUpButton(std::shared_ptr<NSPopUpButton> menu) {
    colorSchemePopUpButton = std::move(menu);
  }

 private:
  friend class ScreenSaverView;  // make<QuorvaneView> constructs it
  QuorvaneView() = default;

  // The view's extent and its slots, in points, as drawRect works them out.
  struct BarGrid {
    float maxX, maxY, rowHeight, columnWidth;
  };
  // drawRect's steps: a new set of bars on a black view; every bar one step on and drawn (true
  // when all are done); and the bars turned to start from the next edge.
  void makeBars(NSRect viewBounds, const BarGrid& grid);
  bool drawBars();
  void turnBars(const BarGrid& grid);

  bool mDrawBackground = false;
  bool barsComplete = false;
  std::shared_ptr<NSWindow> configSheet;
  std::int32_t barDirection = 0;
  std::int32_t barsProcessedCount = 0;
  std::int64_t animationType = 0;
  std::int64_t barCount = 0;
  std::int64_t barObjectCount = 0;
  std::int64_t barsCompleteCount = 0;
  std::int64_t colorSchemeType = 0;
  std::vector<std::unique_ptr<Bar>> barArray;
  HueArray hueArray;
  std::shared_ptr<NSPopUpButton> animationTypePopUpButton;
  std::shared_ptr<NSPopUpButton> barCountPopUpButton;
  std::shared_ptr<NSPopUpButton> colorSchemePopUpButton;
  bool barLimitLogged = false;  // the bar limit is reported once per view
};

}  // namespace quorvane
