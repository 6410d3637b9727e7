// Damage-driven drawing must give exactly the picture of the literal repaint: every frame's
// surface, byte for byte, equals the one of a context that replays every fill on the whole
// surface, and damage() holds every pixel that changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/AppKit.h"
#include "platform/Drawing.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/Constants.h"
#include "saver/QuorvaneView.h"
#include "saver/Settings.h"
#include "support/FixedPopUpButton.h"
#include "support/TestSupport.h"

namespace quorvane {
namespace {

using testing::FixedPopUpButton;

std::vector<std::uint8_t> pixels(const GraphicsContext& context) {
  cairo_surface_t* surface = context.surface();
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::uint8_t* data = cairo_image_surface_get_data(surface);
  const auto rowBytes = static_cast<std::size_t>(context.pixelWidth()) * 4;
  std::vector<std::uint8_t> out(rowBytes * static_cast<std::size_t>(context.pixelHeight()));
  for (int y = 0; y < context.pixelHeight(); y++) {
    std::memcpy(out.data() + rowBytes * static_cast<std::size_t>(y), data + stride * y, rowBytes);
  }
  return out;
}

// The first pixel where two pictures of one size differ, as "x,y", or none.
std::optional<std::string> firstDifference(const std::vector<std::uint8_t>& a,
                                           const std::vector<std::uint8_t>& b, int width) {
  if (a.size() != b.size())
    return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size());
  if (std::memcmp(a.data(), b.data(), a.size()) == 0) return std::nullopt;
  for (std::size_t i = 0; i < a.size(); i++) {
    if (a[i] != b[i]) {
      const std::size_t pixel = i / 4;
      return std::to_string(pixel % static_cast<std::size_t>(width)) + "," +
             std::to_string(pixel / static_cast<std::size_t>(width));
    }
  }
  return std::nullopt;
}

// The picture before, with the damaged pixels taken from the picture after: equal to the
// picture after exactly when no pixel changed outside the damage.
std::vector<std::uint8_t> patched(std::vector<std::uint8_t> before,
                                  const std::vector<std::uint8_t>& after, int width,
                                  const std::vector<PixelRect>& damage) {
  for (const PixelRect& r : damage) {
    for (int y = r.y; y < r.y + r.height; y++) {
      const auto offset = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                           static_cast<std::size_t>(r.x)) *
                          4;
      std::memcpy(before.data() + offset, after.data() + offset,
                  static_cast<std::size_t>(r.width) * 4);
    }
  }
  return before;
}

::testing::AssertionResult damageIsSound(const std::vector<PixelRect>& damage, int width,
                                         int height) {
  for (std::size_t i = 0; i < damage.size(); i++) {
    const PixelRect& r = damage[i];
    if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 || r.x + r.width > width ||
        r.y + r.height > height) {
      return ::testing::AssertionFailure() << "damage rectangle outside the surface";
    }
    for (std::size_t j = 0; j < i; j++) {
      const PixelRect& o = damage[j];
      if (r.x < o.x + o.width && o.x < r.x + r.width && r.y < o.y + o.height &&
          o.y < r.y + r.height) {
        return ::testing::AssertionFailure() << "damage rectangles overlap";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// Two random streams that start alike, so that two views can be stepped in turn and still
// draw the same numbers.
class TwinRandom {
 public:
  explicit TwinRandom(unsigned seed) {
    previous_ = initstate(seed, first_, sizeof first_);
    initstate(seed, second_, sizeof second_);
  }
  ~TwinRandom() { setstate(previous_); }
  void useFirst() { setstate(first_); }
  void useSecond() { setstate(second_); }

 private:
  char first_[128];
  char second_[128];
  char* previous_;
};

// What the OK button of the sheet does with these choices.
void confirmSettings(QuorvaneView& view, std::int64_t type, std::int64_t bars,
                     std::int64_t scheme) {
  view.setAnimationTypePopUpButton(std::make_shared<FixedPopUpButton>(type, ""));
  view.setBarCountPopUpButton(std::make_shared<FixedPopUpButton>(0, std::to_string(bars)));
  view.setColorSchemePopUpButton(std::make_shared<FixedPopUpButton>(scheme, ""));
  view.okClick(nullptr);
}

// One fill of a display list: a rectangle in view coordinates and its colour.
struct Item {
  NSRect rect;
  double r, g, b, a;
};

void paint(GraphicsContext& context, const std::vector<Item>& items) {
  GraphicsContext::MakeCurrent current(context);
  context.beginRedraw();
  for (const Item& item : items) {
    NSColor::colorWithDeviceRed(item.r, item.g, item.b, item.a).set();
    NSBezierPath::fillRect(item.rect);
  }
  context.endRedraw();
}

// Every band alikeBands() names lies on the surface, and its rows are identical in `picture`.
::testing::AssertionResult bandsAreAlike(const GraphicsContext& context,
                                         const std::vector<std::uint8_t>& picture) {
  const auto at = [&](int x, int y) {
    return picture.data() + (static_cast<std::size_t>(y) * context.pixelWidth() + x) * 4;
  };
  for (const PixelRect& band : context.alikeBands()) {
    if (band.height < 2 || band.width <= 0 || band.x < 0 || band.y < 0 ||
        !contains({0, 0, context.pixelWidth(), context.pixelHeight()}, band)) {
      return ::testing::AssertionFailure() << "a band of alike rows off the surface or too small";
    }
    for (int y = band.y + 1; y < band.y + band.height; y++) {
      if (std::memcmp(at(band.x, y), at(band.x, band.y),
                      static_cast<std::size_t>(band.width) * 4)) {
        return ::testing::AssertionFailure()
               << "row " << y << " of the band at " << band.x << "," << band.y << " differs";
      }
    }
  }
  return ::testing::AssertionSuccess();
}

// A second buffer as a host keeps one: it lags the picture by a few redraws and is then brought
// up to date from the display list, plus a copy of whatever that leaves undecided. Where it lags
// it holds garbage, so that any pixel the catch-up misses shows.
class LaggingBuffer {
 public:
  ~LaggingBuffer() {
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
  }
  // The redraw changed these pixels of the context's picture.
  void damaged(const GraphicsContext& context, const std::vector<PixelRect>& damage) {
    if (surface_ == nullptr || cairo_image_surface_get_width(surface_) != context.pixelWidth() ||
        cairo_image_surface_get_height(surface_) != context.pixelHeight()) {
      // A new size: a host starts its buffers again; this one lacks all of the picture.
      if (surface_ != nullptr) cairo_surface_destroy(surface_);
      surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, context.pixelWidth(),
                                            context.pixelHeight());
      stale_.assign(1, {0, 0, context.pixelWidth(), context.pixelHeight()});
      scribble(stale_.back());
      return;
    }
    for (const PixelRect& rect : damage) {
      stale_.push_back(rect);
      scribble(rect);
    }
  }
  // Brings the buffer up to date and compares it with the context's picture.
  ::testing::AssertionResult catchUp(GraphicsContext& context, long long* copiedPixels = nullptr) {
    if (surface_ == nullptr) return ::testing::AssertionSuccess();
    const std::vector<PixelRect> undecided = context.replayOnto(surface_, stale_);
    cairo_t* cr = cairo_create(surface_);
    cairo_set_source_surface(cr, context.surface(), 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    for (const PixelRect& r : undecided) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_fill(cr);
    cairo_destroy(cr);
    if (copiedPixels) *copiedPixels += area(undecided);
    stale_.clear();
    GraphicsContext probe(context.pixelWidth(), context.pixelHeight());
    probe.adoptSurface(surface_, false);
    if (const auto difference =
            firstDifference(pixels(probe), pixels(context), context.pixelWidth())) {
      return ::testing::AssertionFailure() << "the caught-up buffer differs at " << *difference;
    }
    return ::testing::AssertionSuccess();
  }

 private:
  void scribble(const PixelRect& rect) {
    cairo_t* cr = cairo_create(surface_);
    cairo_set_source_rgb(cr, 0.9, 0.1, 0.6);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(cr);
    cairo_destroy(cr);
  }

  cairo_surface_t* surface_ = nullptr;
  std::vector<PixelRect> stale_;
};

// Buffers as the Wayland host keeps them: each redraw draws into the next of a few in turn (the
// compositor holds the others), which lacks what the redraws since its last turn changed. The
// context is handed those pixels as stale and brings them up to date with its redraw; they hold
// garbage meanwhile, so that any it misses shows.
class SwappedBuffers {
 public:
  explicit SwappedBuffers(int count) : buffers_(static_cast<std::size_t>(count)) {}
  ~SwappedBuffers() {
    for (Buffer& buffer : buffers_) {
      if (buffer.surface != nullptr) cairo_surface_destroy(buffer.surface);
    }
  }
  // Before a redraw: the context draws into the buffer whose turn it is.
  ::testing::AssertionResult next(GraphicsContext& context) {
    Buffer& buffer = buffers_[turn_];
    if (buffer.surface == nullptr ||
        cairo_image_surface_get_width(buffer.surface) != context.pixelWidth() ||
        cairo_image_surface_get_height(buffer.surface) != context.pixelHeight()) {
      // A new size: the host makes new buffers, which lack all of the picture.
      if (buffer.surface != nullptr) cairo_surface_destroy(buffer.surface);
      buffer.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, context.pixelWidth(),
                                                  context.pixelHeight());
      buffer.stale.assign(1, {0, 0, context.pixelWidth(), context.pixelHeight()});
      scribble(buffer, buffer.stale.back());
    }
    if (!context.adoptStaleSurface(buffer.surface, buffer.stale)) {
      return ::testing::AssertionFailure() << "the buffer was refused";
    }
    buffer.stale.clear();
    return ::testing::AssertionSuccess();
  }
  // After it: the context brings up what its redraw left stale, and every other buffer lacks
  // the pixels the redraw changed.
  ::testing::AssertionResult drawn(GraphicsContext& context) {
    context.catchUp();
    if (!context.stale().empty()) {
      return ::testing::AssertionFailure() << "pixels are still stale after catchUp";
    }
    if (context.surface() != buffers_[turn_].surface) {
      // A resize went back to memory of the context's own: the host makes new buffers.
      for (Buffer& buffer : buffers_) {
        if (buffer.surface != nullptr) cairo_surface_destroy(buffer.surface);
        buffer = {};
      }
      return ::testing::AssertionSuccess();
    }
    for (std::size_t i = 0; i < buffers_.size(); i++) {
      if (i == turn_ || buffers_[i].surface == nullptr) continue;
      for (const PixelRect& rect : context.damage()) {
        buffers_[i].stale.push_back(rect);
        scribble(buffers_[i], rect);
      }
    }
    turn_ = (turn_ + 1) % buffers_.size();
    return ::testing::AssertionSuccess();
  }

 private:
  struct Buffer {
    cairo_surface_t* surface = nullptr;
    std::vector<PixelRect> stale;
  };
  static void scribble(Buffer& buffer, const PixelRect& rect) {
    cairo_t* cr = cairo_create(buffer.surface);
    cairo_set_source_rgb(cr, 0.1, 0.9, 0.3);
    cairo_rectangle(cr, rect.x, rect.y, rect.width, rect.height);
    cairo_fill(cr);
    cairo_destroy(cr);
  }

  std::vector<Buffer> buffers_;
  std::size_t turn_ = 0;
};

// Paints the list on both contexts: the damage-driven picture must be the full repaint's, and
// no pixel may change outside its damage. A lagging buffer, when given, catches up every third
// redraw; swapped buffers, when given, take the damage-driven redraws in turn.
::testing::AssertionResult paintsAsTheFullRepaint(GraphicsContext& damaged, GraphicsContext& full,
                                                  const std::vector<Item>& items,
                                                  LaggingBuffer* lagging = nullptr, int redraw = 0,
                                                  SwappedBuffers* swapped = nullptr) {
  const int width = damaged.pixelWidth(), height = damaged.pixelHeight();
  // Rows owed are compared once written; until then they are taken as the full repaint's.
  const std::vector<std::uint8_t> before =
      patched(pixels(damaged), pixels(full), width, damaged.owedRows());
  if (swapped) {
    if (auto taken = swapped->next(damaged); !taken) return taken;
  }
  paint(damaged, items);
  paint(full, items);
  if (swapped) {
    if (auto caughtUp = swapped->drawn(damaged); !caughtUp) return caughtUp;
  }
  const std::vector<std::uint8_t> after =
      patched(pixels(damaged), pixels(full), width, damaged.owedRows());
  if (const auto difference = firstDifference(after, pixels(full), width)) {
    return ::testing::AssertionFailure() << "pictures differ at " << *difference;
  }
  if (redraw % 5 == 4) {
    damaged.settleRows();
    if (const auto difference = firstDifference(pixels(damaged), pixels(full), width)) {
      return ::testing::AssertionFailure() << "owed rows written wrong at " << *difference;
    }
  }
  if (auto sound = damageIsSound(damaged.damage(), width, height); !sound) return sound;
  if (const auto missed =
          firstDifference(patched(before, after, width, damaged.damage()), after, width)) {
    return ::testing::AssertionFailure() << "a pixel changed outside the damage at " << *missed;
  }
  if (auto alike = bandsAreAlike(damaged, after); !alike) return alike;
  if (lagging) {
    lagging->damaged(damaged, damaged.damage());
    if (redraw % 3 == 2) return lagging->catchUp(damaged);
  }
  return ::testing::AssertionSuccess();
}

struct Scenario {
  std::int64_t type;
  std::int64_t bars;
  std::int64_t scheme;
  NSSize size;
  NSPoint origin{0, 0};
  int frames = 300;
  double scale = 1;  // device pixels per point
  // Mid-run events, at the frame given (never when negative).
  int settingsAt = -1;
  std::int64_t newType = 0, newBars = 0, newScheme = 0;
  int resizeAt = -1;
  NSSize newSize{0, 0};
  double newScale = 0;  // 0: the scale stays
  int originAt = -1;
  NSPoint newOrigin{0, 0};
  // The damage-driven view moves to a surface of the test's own, as a host that presents from
  // its own memory does.
  int adoptAt = -1;
  // The damage-driven view copies down only this many rows of each band of alike rows (0: all).
  int copyDownRows = 0;
  // The damage-driven view draws into this many buffers in turn (SwappedBuffers; 0: its own).
  int buffers = 0;
};

std::string describe(const Scenario& run) {
  char text[200];
  std::snprintf(text, sizeof text, "type %ld, %ld bars, scheme %ld, %gx%g at (%g,%g), scale %g",
                static_cast<long>(run.type), static_cast<long>(run.bars),
                static_cast<long>(run.scheme), run.size.width, run.size.height, run.origin.x,
                run.origin.y, run.scale);
  return text;
}

std::unique_ptr<QuorvaneView> makeView(const Scenario& run, bool fullRepaint) {
  auto defaults = ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName);
  defaults->setObject(NSNumber::numberWithLong(run.type), kAnimationTypeKey);
  defaults->setObject(NSNumber::numberWithLong(run.bars), kBarCountKey);
  defaults->setObject(NSNumber::numberWithLong(run.scheme), kColorSchemeTypeKey);
  auto view = ScreenSaverView::make<QuorvaneView>(NSMakeRect(0, 0, run.size.width, run.size.height),
                                                  false, run.scale);
  if (!view) return nullptr;
  view->graphicsContext().setFullRepaint(fullRepaint);
  if (run.origin.x != 0 || run.origin.y != 0) view->setBoundsOrigin(run.origin);
  view->viewDidMoveToWindow();
  view->startAnimation();
  return view;
}

struct Tally {
  int drawn = 0;     // frames that painted
  int held = 0;      // frames that painted nothing
  int restarts = 0;  // frames that went black after a hold
  long long damagedPixels = 0;
  long long alikePixels = 0;   // in bands of alike rows
  long long copiedPixels = 0;  // a lagging buffer took from the picture, not the display list
  long long owedPixels = 0;    // rows of alike bands not yet copied down, after each frame
};

// Steps a damage-driven view and a full-repaint view of the same run in turn, comparing the
// surfaces after every frame.
void expectSamePictures(const Scenario& run, Tally* tally = nullptr) {
  SCOPED_TRACE(describe(run));
  testing::LogCapture quiet;
  TwinRandom random(1234u + static_cast<unsigned>(run.type * 131 + run.bars));
  random.useFirst();
  auto damaged = makeView(run, false);
  random.useSecond();
  auto full = makeView(run, true);
  ASSERT_TRUE(damaged && full);
  damaged->graphicsContext().setCopyDownRows(run.copyDownRows);

  std::vector<std::uint8_t> before = pixels(damaged->graphicsContext());
  LaggingBuffer lagging;
  std::optional<SwappedBuffers> swapped;
  if (run.buffers > 0) swapped.emplace(run.buffers);
  bool wasHolding = false;
  for (int frame = 0; frame < run.frames; frame++) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const auto step = [&](QuorvaneView& view) {
      if (frame == run.settingsAt) confirmSettings(view, run.newType, run.newBars, run.newScheme);
      if (frame == run.resizeAt) {
        ASSERT_TRUE(view.setFrameSize(run.newSize, run.newScale > 0 ? run.newScale : run.scale));
        view.viewDidMoveToWindow();
      }
      if (frame == run.originAt) view.setBoundsOrigin(run.newOrigin);
      view.animateOneFrame();
      view.displayIfNeeded();
    };
    random.useFirst();
    if (frame == run.adoptAt) {
      GraphicsContext& context = damaged->graphicsContext();
      cairo_surface_t* own = cairo_image_surface_create(CAIRO_FORMAT_RGB24, context.pixelWidth(),
                                                        context.pixelHeight());
      ASSERT_TRUE(context.adoptSurface(own));
      cairo_surface_destroy(own);  // the context holds its own reference
      ASSERT_EQ(context.surface(), own);
    }
    if (swapped) {
      ASSERT_TRUE(swapped->next(damaged->graphicsContext()));
    }
    step(*damaged);
    if (swapped) {
      ASSERT_TRUE(swapped->drawn(damaged->graphicsContext()));
    }
    random.useSecond();
    step(*full);

    GraphicsContext& context = damaged->graphicsContext();
    const int width = context.pixelWidth(), height = context.pixelHeight();
    // Rows owed are compared once written; until then they are taken as the full repaint's.
    const std::vector<std::uint8_t> fullPixels = pixels(full->graphicsContext());
    if (tally) tally->owedPixels += area(context.owedRows());
    const std::vector<std::uint8_t> after =
        patched(pixels(context), fullPixels, width, context.owedRows());
    const auto difference = firstDifference(after, fullPixels, width);
    ASSERT_FALSE(difference) << "pictures differ at " << *difference;
    if (run.copyDownRows > 0 && frame % 7 == 6) {
      context.settleRows();
      const auto wrong = firstDifference(pixels(context), fullPixels, width);
      ASSERT_FALSE(wrong) << "owed rows written wrong at " << *wrong;
    }

    const std::vector<PixelRect>& damage = context.damage();
    ASSERT_TRUE(damageIsSound(damage, width, height));
    if (frame != run.resizeAt && frame != run.originAt) {
      const auto missed = firstDifference(patched(before, after, width, damage), after, width);
      ASSERT_FALSE(missed) << "a pixel changed outside the damage at " << *missed;
    }
    if (context.fills().empty()) {
      EXPECT_TRUE(damage.empty());
    }
    ASSERT_TRUE(bandsAreAlike(context, after));
    lagging.damaged(context, damage);
    if (frame % 4 == 3) {
      ASSERT_TRUE(
          lagging.catchUp(damaged->graphicsContext(), tally ? &tally->copiedPixels : nullptr));
    }
    if (tally) {
      (context.fills().empty() ? tally->held : tally->drawn)++;
      if (wasHolding && !damaged->isBarsComplete()) tally->restarts++;
      for (const PixelRect& r : damage) tally->damagedPixels += 1LL * r.width * r.height;
      tally->alikePixels += area(context.alikeBands());
    }
    wasHolding = damaged->isBarsComplete();
    before = after;
  }
}

// Every animation type (and one outside the range) at several sizes, fractional ones among
// them, and bar counts, each run crossing a settings change and a resize with a rebuild.
TEST(DamageTest, EveryFrameMatchesTheFullRepaint) {
  const NSSize sizes[] = {{1, 1}, {33, 17}, {97.5, 61.25}, {160, 90}};
  for (std::int64_t type : {0, 1, 2, 5}) {
    for (const NSSize size : sizes) {
      for (std::int64_t bars : {1, 3, 7, 50}) {
        Scenario run{type, bars, (bars + type) % 8, size};
        run.frames = 260;
        run.settingsAt = 90;
        run.newType = type;
        run.newBars = bars == 3 ? 7 : 3;
        run.newScheme = 4;
        run.resizeAt = 170;
        run.newSize = {size.width + 7.5, size.height + 3};
        expectSamePictures(run);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Bounds whose origin is not (0, 0): the clear then leaves a strip of the surface uncovered
// (negative origin), where bars keep blending in; or bars reach beyond the surface.
TEST(DamageTest, ShiftedBoundsMatchTheFullRepaint) {
  const NSPoint origins[] = {{-10, -6.5}, {12.25, 7}, {-0.5, 3.75}};
  for (std::int64_t type : {0, 1, 2}) {
    for (const NSPoint origin : origins) {
      Scenario run{type, 7, 1, {120.5, 80}, origin};
      run.frames = 240;
      run.originAt = 150;
      run.newOrigin = {origin.y, origin.x};
      expectSamePictures(run);
      if (HasFatalFailure()) return;
    }
  }
}

// A full-sized view, and changes of animation type under running bars.
TEST(DamageTest, LargeViewsAndTypeChangesMatchTheFullRepaint) {
  for (std::int64_t type : {0, 1, 2}) {
    Scenario run{type, 7, 1, {640, 480}};
    run.frames = 200;
    run.settingsAt = 150;
    run.newType = (type + 1) % 3;
    run.newBars = 5;
    run.newScheme = 2;
    expectSamePictures(run);
    if (HasFatalFailure()) return;
  }
}

// Points at fractional scales: bar edges fall inside pixels even on whole-point frames, frames
// of fractional points (a 1366x768 screen at 1.25), and a resize that changes the scale too.
TEST(DamageTest, ScaledViewsMatchTheFullRepaint) {
  struct Setting {
    double scale;
    NSSize size;
    double newScale;
    NSSize newSize;
  };
  const Setting settings[] = {
      {1.25, {109.28, 61.44}, 1.5, {96, 64}},
      {1.5, {97.5, 61.25}, 1.25, {97.5, 61.25}},
      {2, {60, 40}, 1.75, {71.5, 30}},
  };
  for (std::int64_t type : {0, 1, 2}) {
    for (const Setting& setting : settings) {
      for (std::int64_t bars : {3, 7}) {
        Scenario run{type, bars, (bars + type) % 8, setting.size};
        run.scale = setting.scale;
        run.frames = 260;
        run.resizeAt = 150;
        run.newSize = setting.newSize;
        run.newScale = setting.newScale;
        expectSamePictures(run);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// The damage follows the motion: a slide changes a few columns at each bar edge, a held picture
// nothing, and the whole cycle of grow (growth, hold, black restart) is crossed.
TEST(DamageTest, DamageIsSmallForSlidesAndEmptyWhileHeld) {
  Tally slide;
  expectSamePictures({AnimationTypeSlideRight, 7, 1, {400, 300}, {0, 0}, 60}, &slide);
  EXPECT_EQ(slide.held, 0);
  // Strips at the bar edges, not the whole view: well under a quarter of a full repaint.
  EXPECT_LT(slide.damagedPixels, 60LL * 400 * 300 / 4);
  // Full-height strips: nearly all of them is rows alike, and the black clear decides every
  // pixel, so a second buffer catches up without reading the picture at all.
  EXPECT_GT(slide.alikePixels, slide.damagedPixels / 2);
  EXPECT_EQ(slide.copiedPixels, 0);

  Tally grow;
  expectSamePictures({AnimationTypeGrow, 7, 1, {96, 64}, {0, 0}, 300}, &grow);
  EXPECT_GE(grow.held, 200);
  EXPECT_GE(grow.restarts, 2);
}

// Buffers drawn into in turn, each bringing what it lacks up to the picture with the redraw:
// slides, grow with its holds, a rebuild, a resize (new buffers) and an origin that leaves a
// strip the clear does not reach, where the stale pixels must come from the last picture.
TEST(DamageTest, SwappedBuffersCatchUpWithTheRedraw) {
  for (std::int64_t type : {0, 1, 2}) {
    for (int buffers : {2, 3}) {
      SCOPED_TRACE(std::to_string(buffers) + " buffers");
      Scenario run{type, 7, 1, {160.5, 90}};
      run.buffers = buffers;
      run.frames = 300;
      run.settingsAt = 60;
      run.newType = type, run.newBars = 20, run.newScheme = 3;
      run.resizeAt = 120;
      run.newSize = {150, 97.25};
      run.originAt = 200;
      run.newOrigin = {-6, -3.5};
      Tally tally;
      expectSamePictures(run, &tally);
      if (HasFatalFailure()) return;
      if (type == AnimationTypeGrow) {
        EXPECT_GE(tally.held, 100);
      }
    }
  }
}

// Bands of alike rows copied down only a few rows deep, the rest owed: every run still shows
// the full repaint's picture wherever it is written, and all of it once the owed rows are.
TEST(DamageTest, OwedRowsGiveTheFullRepaintsPictureOnceWritten) {
  Tally slide;
  Scenario run{AnimationTypeSlideRight, 7, 1, {400, 300}, {0, 0}, 120};
  run.copyDownRows = 3;
  expectSamePictures(run, &slide);
  EXPECT_GT(slide.owedPixels, 0);
  for (std::int64_t type : {0, 1, 2}) {
    for (double scale : {1.0, 1.5}) {
      Scenario changing{type, 5, 2, {150.5, 97}};
      changing.scale = scale;
      changing.copyDownRows = 2;
      changing.settingsAt = 90;
      changing.newType = (type + 1) % 3, changing.newBars = 9, changing.newScheme = 4;
      changing.resizeAt = 160;
      changing.newSize = {120, 130};
      changing.adoptAt = 200;
      changing.frames = 280;
      expectSamePictures(changing);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(DamageTest, AnAdoptedSurfaceCarriesThePictureOn) {
  for (std::int64_t type : {0, 1}) {
    Scenario run{type, 7, 1, {90, 50}};
    run.frames = 150;
    run.adoptAt = 40;
    run.resizeAt = 100;  // back to a surface of the context's own
    run.newSize = {80, 60};
    expectSamePictures(run);
    if (HasFatalFailure()) return;
  }
  GraphicsContext context(20, 10);
  cairo_surface_t* wrongSize = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 21, 10);
  cairo_surface_t* wrongFormat = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 10);
  cairo_surface_t* before = context.surface();
  EXPECT_FALSE(context.adoptSurface(wrongSize));
  EXPECT_FALSE(context.adoptSurface(wrongFormat));
  EXPECT_FALSE(context.adoptSurface(nullptr));
  EXPECT_EQ(context.surface(), before);
  cairo_surface_destroy(wrongSize);
  cairo_surface_destroy(wrongFormat);
  // Without keepPicture the memory is taken as it stands: the host says it holds the picture.
  cairo_surface_t* marked = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20, 10);
  cairo_t* cr = cairo_create(marked);
  cairo_set_source_rgb(cr, 0x12 / 255.0, 0x34 / 255.0, 0x56 / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  ASSERT_TRUE(context.adoptSurface(marked, false));
  EXPECT_EQ(context.surface(), marked);
  cairo_surface_flush(marked);
  const auto* data = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(marked));
  EXPECT_EQ(data[0] & 0xffffffu, 0x123456u);
  EXPECT_EQ(data[20 * 10 - 1] & 0xffffffu, 0x123456u);
  cairo_surface_destroy(marked);
}

TEST(DamageTest, FullRepaintReportsTheWholeSurfaceEveryRedraw) {
  GraphicsContext context(20, 10);
  context.setFullRepaint(true);
  for (int redraw = 0; redraw < 2; redraw++) {
    GraphicsContext::MakeCurrent current(context);
    context.beginRedraw();
    if (redraw == 0) NSBezierPath::fillRect(NSMakeRect(1, 1, 3, 3));
    context.endRedraw();
    ASSERT_EQ(context.damage().size(), 1u);
    EXPECT_EQ(context.damage()[0], (PixelRect{0, 0, 20, 10}));
  }
}

TEST(DamageTest, ResizeNewOriginAndNewScaleRepaintEverything) {
  GraphicsContext context(20, 10);
  const auto redraw = [&] {
    GraphicsContext::MakeCurrent current(context);
    context.beginRedraw();
    NSColor::colorWithDeviceRed(0, 0, 0, 1).set();
    NSBezierPath::fillRect(NSMakeRect(0, 0, 40, 40));
    NSColor::colorWithDeviceRed(1, 0, 0, 1).set();
    NSBezierPath::fillRect(NSMakeRect(2, 2, 3, 3));
    context.endRedraw();
  };
  redraw();
  redraw();
  EXPECT_TRUE(context.damage().empty());
  context.resize(30, 12);
  redraw();
  EXPECT_EQ(context.damage(), (std::vector<PixelRect>{{0, 0, 30, 12}}));
  context.setBoundsOrigin({1, 0});
  redraw();
  EXPECT_EQ(context.damage(), (std::vector<PixelRect>{{0, 0, 30, 12}}));
  context.setBoundsOrigin({1, 0});
  redraw();
  EXPECT_TRUE(context.damage().empty());
  context.setScale(1.5);
  redraw();
  EXPECT_EQ(context.damage(), (std::vector<PixelRect>{{0, 0, 30, 12}}));
  context.setScale(1.5);
  redraw();
  EXPECT_TRUE(context.damage().empty());
}

// Changed strips are drawn a band at a time, neighbours on the same rows together (the pixels
// between them drawn again as they stand) and rows that are alike copied from the first: moving
// columns whose bands are alike and ones whose are not, at and beyond the surface's edges.
TEST(DamageTest, MovingStripsMatchTheFullRepaint) {
  constexpr double kWidth = 64, kHeight = 40;
  const Item black{NSMakeRect(0, 0, kWidth, kHeight), 0, 0, 0, 1};
  // Two full-height columns 3 points apart, as neighbouring slide bars are.
  const auto pair = [](double x, double y, double height) {
    return std::vector<Item>{{NSMakeRect(x, y, 10.2, height), 1, 0.5, 0, 1},
                             {NSMakeRect(x + 13.2, y, 9.6, height), 0, 0.25, 1, 1}};
  };
  struct Case {
    const char* what;
    std::function<std::vector<Item>(double)> scene;  // the list at time t
  };
  const Case cases[] = {
      {"columns close together: one band, rows alike",
       [&](double t) {
         std::vector<Item> items{black};
         for (const Item& item : pair(6.3 + 1.5 * t, 0, kHeight)) items.push_back(item);
         return items;
       }},
      {"slow columns: strips one and two pixels wide",
       [&](double t) {
         std::vector<Item> items{black};
         for (const Item& item : pair(20.5 + 0.25 * t, 0, kHeight)) items.push_back(item);
         return items;
       }},
      {"a box in the gap cuts the band into rows that differ",
       [&](double t) {
         std::vector<Item> items{black};
         for (const Item& item : pair(6.3 + 1.5 * t, 0, kHeight)) items.push_back(item);
         items.push_back({NSMakeRect(17.25 + 1.5 * t, 12.5, 1.5, 14.75), 0, 1, 0, 0.5});
         return items;
       }},
      {"nothing resets the pixels: translucent columns keep blending",
       [&](double t) {
         std::vector<Item> items = pair(6.3 + 1.5 * t, 0, kHeight);
         for (Item& item : items) item.a = 0.5;
         return items;
       }},
      {"columns at and beyond both edges of the surface",
       [&](double t) {
         return std::vector<Item>{black,
                                  {NSMakeRect(-3.5 + 0.75 * t, -2, 5, kHeight + 4), 1, 1, 0, 1},
                                  {NSMakeRect(58.25 + 0.5 * t, 0, 10, kHeight), 0, 1, 1, 1}};
       }},
      {"neighbours of different heights, tops and bottoms inside the surface",
       [&](double t) {
         std::vector<Item> items{black};
         items.push_back({NSMakeRect(6.3 + 1.5 * t, 0, 10.2, kHeight), 1, 0, 0, 1});
         items.push_back({NSMakeRect(19.5 + 1.5 * t, 10.5, 9.6, 19.75), 0, 0, 1, 1});
         items.push_back({NSMakeRect(32.75 + 1.5 * t, 3.25, 4, 30), 1, 0, 1, 1});
         return items;
       }},
      // Rows copied down from a band's first row must be written before a line that comes
      // and goes over the top rows only changes that row.
      {"a line over the top rows every third frame",
       [&](double t) {
         std::vector<Item> items{black};
         for (const Item& item : pair(6.3 + 1.5 * t, 0, kHeight)) items.push_back(item);
         if (static_cast<int>(t) % 3 == 1) {
           items.push_back({NSMakeRect(0, kHeight - 2, kWidth, 2), 0.5, 1, 0.5, 1});
         }
         return items;
       }},
      {"many columns far apart, each starting and ending on other rows",
       [&](double t) {
         std::vector<Item> items{black};
         for (int i = 0; i < 6; i++) {
           items.push_back({NSMakeRect(2 + 10.5 * i + 1.25 * t, 1.5 * i, 3, kHeight - 2.5 * i),
                            0.2 * i, 1, 0.5, 1});
         }
         return items;
       }},
  };
  struct Mode {
    int copyDownRows;  // 0: every row of a band of alike rows
    int buffers;       // drawn into in turn (0: the context's own surface)
  };
  for (const Case& c : cases) {
    for (const Mode mode : {Mode{0, 0}, Mode{2, 0}, Mode{0, 2}, Mode{0, 3}}) {
      SCOPED_TRACE(std::string(c.what) + ", rows copied down " + std::to_string(mode.copyDownRows) +
                   ", buffers " + std::to_string(mode.buffers));
      GraphicsContext damaged(static_cast<int>(kWidth), static_cast<int>(kHeight));
      GraphicsContext full(static_cast<int>(kWidth), static_cast<int>(kHeight));
      full.setFullRepaint(true);
      damaged.setCopyDownRows(mode.copyDownRows);
      LaggingBuffer lagging;
      std::optional<SwappedBuffers> swapped;
      if (mode.buffers > 0) swapped.emplace(mode.buffers);
      for (int frame = 0; frame < 12; frame++) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_TRUE(paintsAsTheFullRepaint(damaged, full, c.scene(frame), &lagging, frame,
                                           swapped ? &*swapped : nullptr));
      }
      // The strips of the last frames stayed strips: the surface was not drawn whole.
      EXPECT_FALSE(damaged.damage().empty());
      long long area = 0;
      for (const PixelRect& r : damaged.damage()) area += 1LL * r.width * r.height;
      EXPECT_LT(area, kWidth * kHeight / 2);
    }
  }
}

// Random display lists, each a variation of the last: fractional, huge, NaN, negative-size
// and off-surface rectangles, translucent colours and lists that reset no pixel, so that
// partial coverage keeps blending from one redraw to the next.
TEST(DamageTest, RandomDisplayListsMatchTheFullRepaint) {
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  const auto next = [&] {  // xorshift: its own stream, the C library's stays untouched
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  const auto quarter = [&](double scale) { return std::floor(next() * scale * 4) / 4; };
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto randomItem = [&]() -> Item {
    Item item{NSMakeRect(quarter(60) - 10, quarter(40) - 8, quarter(30) - 3, quarter(20) - 2),
              quarter(1), quarter(1), quarter(1), next() < 0.7 ? 1.0 : 0.5};
    const double odd = next();
    if (odd < 0.03)
      item.rect.size.width = inf;
    else if (odd < 0.06)
      item.rect.origin.x = -1e300, item.rect.size.width = 2e300;
    else if (odd < 0.08)
      item.rect.size.height = nan;
    else if (odd < 0.10)
      item.rect = NSMakeRect(0, 0, 50, 30), item.a = 1;  // a background
    return item;
  };

  struct Surface {
    int width, height;
    double scale;
    NSPoint origin;
    int copyDownRows;  // 0: every row of a band of alike rows
    int buffers = 0;   // drawn into in turn (0: the context's own surface)
  };
  // Quarter points land on a pixel's quarters only at scale 1; at 1.3 they land anywhere.
  for (const Surface& surface :
       {Surface{50, 30, 1, {0, 0}, 0}, Surface{7, 5, 1, {2.5, -1}, 0},
        Surface{65, 39, 1.3, {0, 0}, 0}, Surface{9, 7, 1.3, {2.5, -1}, 0},
        Surface{50, 30, 1, {0, 0}, 2}, Surface{65, 39, 1.3, {0, 0}, 3},
        Surface{50, 30, 1, {0, 0}, 0, 2}, Surface{65, 39, 1.3, {0, 0}, 0, 3}}) {
    SCOPED_TRACE("surface " + std::to_string(surface.width) + " at " +
                 std::to_string(surface.scale) + ", rows copied down " +
                 std::to_string(surface.copyDownRows) + ", buffers " +
                 std::to_string(surface.buffers));
    const int width = surface.width, height = surface.height;
    GraphicsContext damaged(width, height, surface.scale), full(width, height, surface.scale);
    full.setFullRepaint(true);
    damaged.setCopyDownRows(surface.copyDownRows);
    damaged.setBoundsOrigin(surface.origin), full.setBoundsOrigin(surface.origin);
    std::vector<Item> items;
    LaggingBuffer lagging;
    std::optional<SwappedBuffers> swapped;
    if (surface.buffers > 0) swapped.emplace(surface.buffers);
    for (int redraw = 0; redraw < 400; redraw++) {
      SCOPED_TRACE("redraw " + std::to_string(redraw));
      const double change = next();
      if (change < 0.1 && !items.empty()) {
        items.erase(items.begin() + static_cast<long>(next() * static_cast<double>(items.size())));
      } else if (change < 0.25 || items.empty()) {
        items.insert(items.begin() + static_cast<long>(next() * static_cast<double>(items.size())),
                     randomItem());
      } else if (change < 0.6) {
        Item& item = items[static_cast<std::size_t>(next() * static_cast<double>(items.size()))];
        item.rect.origin.x += quarter(2) - 0.25;
        item.rect.size.height += quarter(2) - 0.5;
      } else if (change < 0.7) {
        items[static_cast<std::size_t>(next() * static_cast<double>(items.size()))].r = quarter(1);
      }  // else: the same list again
      if (items.size() > 12) items.erase(items.begin());
      ASSERT_TRUE(paintsAsTheFullRepaint(damaged, full, items, &lagging, redraw,
                                         swapped ? &*swapped : nullptr));
    }
  }
}

}  // namespace
}  // namespace quorvane
