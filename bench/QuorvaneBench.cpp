// Benchmarks of the saver's pieces and of whole frames, damage-driven against the full repaint.
//
// A whole frame is what a host does once per tick: animateOneFrame, displayIfNeeded (redraw and
// rasterise) and a copy of the damaged rectangles into a target buffer, as a host presents them.
// Three ways run in the same process on the same random stream: damage-driven, the baseline
// (damage-driven as first built: each changed rectangle rasterised and copied on its own, down
// its rows) and the full repaint; the table at the end sets them side by side. The NoCopy cases
// leave the copy out, as the X11 host with MIT-SHM has none: the view's own share.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hosts/common/Presentation.h"
#include "hosts/headless/EncodePipeline.h"
#include "platform/Damage.h"
#include "platform/Drawing.h"
#include "platform/Log.h"
#include "platform/Random.h"
#include "platform/ScreenSaverDefaults.h"
#include "platform/ScreenSaverView.h"
#include "saver/Bar.h"
#include "saver/ColorSwatch.h"
#include "saver/Constants.h"
#include "saver/QuorvaneView.h"
#include "saver/Settings.h"

namespace quorvane {
namespace {

// ---- Pieces ----------------------------------------------------------------------------------

void barUpdate(benchmark::State& state, std::int64_t type) {
  srandom(1);
  Bar bar(NSMakePoint(0, 100), 150.0f, type == AnimationTypeSlideRight ? 270.0f : 0.0f, 1080.0f,
          1920.0f);
  bar.setAnimationType(type);
  for (auto _ : state) {
    const bool answer = bar.update();
    benchmark::DoNotOptimize(answer);
    // A grown bar would stand still from here on: start it again.
    if (answer && type == AnimationTypeGrow) bar.setWidth(0);
  }
}

// The platform's draw, through its installable source, beside the same formula on random()
// called directly: their difference is the cost of the source's indirection.
void randomDraw(benchmark::State& state, bool direct) {
  srandom(1);
  for (auto _ : state) {
    const double draw = direct ? 8.0 + 7.0 * (static_cast<double>(random()) / 2147483647.0)
                               : SSRandomFloatBetween(8.0, 15.0);
    benchmark::DoNotOptimize(draw);
  }
}

template <class Generate>
void colorSwatch(benchmark::State& state, Generate generate) {
  srandom(1);
  for (auto _ : state) {
    HueArray hues;
    generate(hues);
    benchmark::DoNotOptimize(hues.data());
  }
}

// ---- Views -----------------------------------------------------------------------------------

enum class Way { Damage, Baseline, Full };

// The baseline, damage-driven drawing as it was first built, kept here beside the figures that
// compare with it: the view's fills are recorded without the context's own rasterisation, and
// each changed rectangle is rasterised on its own, its uniform bands drawn once and copied down
// row by row, rectangle after rectangle. The pixels are the same as the context's.
class FirstDamageDriven {
 public:
  void redraw(QuorvaneView& view, double scale) {
    GraphicsContext& context = view.graphicsContext();
    view.setNeedsDisplay(false);
    context.beginRedraw();
    {
      GraphicsContext::MakeCurrent current(context);
      view.drawRect(view.bounds());
    }
    cairo_surface_t* surface = context.surface();
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    damage_.clear();
    boxes_.clear();
    for (const Fill& fill : context.fills()) {
      const double x0 = fill.rect.origin.x * scale;
      const double y0 = height - fill.rect.origin.y * scale;
      const auto box =
          makeDeviceBox(x0, y0, x0 + fill.rect.size.width * scale,
                        y0 - fill.rect.size.height * scale, fill.color.rgba(), width, height);
      if (box) boxes_.push_back(*box);
    }
    if (boxes_.empty()) return;
    const PixelRect whole{0, 0, width, height};
    if (!lastValid_) {
      damage_.push_back(whole);
    } else {
      damage_ = damageBetween(last_, boxes_, width, height);
      long long area = 0;
      for (const PixelRect& r : damage_) area += static_cast<long long>(r.width) * r.height;
      if (2 * area >= static_cast<long long>(width) * height) damage_.assign(1, whole);
    }
    if (damage_.size() == 1 && damage_.front() == whole) {
      replay(surface, nullptr, hiddenBoxCount(boxes_, width, height));
    } else if (!damage_.empty()) {
      replayEachRectangle(surface);
    }
    last_.swap(boxes_);
    lastValid_ = true;
  }
  const std::vector<PixelRect>& damage() const { return damage_; }

 private:
  // The boxes from `first` on, cut to `clip` (at whole pixels, which rasterises every pixel
  // inside a cut as the whole box does), or whole.
  void replay(cairo_surface_t* surface, const std::vector<PixelRect>* clip,
              std::size_t first) const {
    cairo_t* cr = cairo_create(surface);
    for (std::size_t i = first; i < boxes_.size(); i++) {
      const DeviceBox& box = boxes_[i];
      const auto [r, g, b, a] = box.rgba;
      cairo_set_source_rgba(cr, r, g, b, a);
      if (!clip) {
        cairo_rectangle(cr, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
        cairo_fill(cr);
        continue;
      }
      bool any = false;
      for (const PixelRect& rect : *clip) {
        const double x0 = std::max(box.ex0, double(rect.x));
        const double x1 = std::min(box.ex1, double(rect.x + rect.width));
        const double y0 = std::max(box.ey0, double(rect.y));
        const double y1 = std::min(box.ey1, double(rect.y + rect.height));
        if (!(x0 < x1) || !(y0 < y1)) continue;
        cairo_rectangle(cr, x0, y0, x1 - x0, y1 - y0);
        any = true;
      }
      if (any) cairo_fill(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
  }

  void replayEachRectangle(cairo_surface_t* surface) {
    rasterRects_.clear();
    rowCopies_.clear();
    for (const PixelRect& rect : damage_) {
      const double rx0 = rect.x, rx1 = rect.x + rect.width;
      const double ry0 = rect.y, ry1 = rect.y + rect.height;
      bands_.assign({rect.y, rect.y + rect.height});
      for (const DeviceBox& box : boxes_) {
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
          for (const DeviceBox& box : boxes_) {
            if (!(box.ex0 < rx1 && box.ex1 > rx0 && box.ey0 < y1 && box.ey1 > y0)) continue;
            uniform = box.rgba[3] >= 1.0 && box.ex0 <= rx0 && box.ex1 >= rx1 && box.ey0 <= y0 &&
                      box.ey1 >= y1;
            break;
          }
        }
        rasterRects_.push_back({rect.x, y0, rect.width, uniform ? 1 : y1 - y0});
        if (uniform) rowCopies_.push_back({rect.x, y0 + 1, rect.width, y1 - y0 - 1});
      }
    }
    replay(surface, &rasterRects_, 0);
    unsigned char* data = cairo_image_surface_get_data(surface);
    const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
    const auto at = [data, stride](int x, int y) {
      return data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
    };
    for (const PixelRect& copy : rowCopies_) {
      for (int y = copy.y; y < copy.y + copy.height; y++) {
        std::memcpy(at(copy.x, y), at(copy.x, copy.y - 1),
                    static_cast<std::size_t>(copy.width) * 4);
      }
    }
    cairo_surface_mark_dirty(surface);
  }

  std::vector<DeviceBox> boxes_, last_;
  bool lastValid_ = false;
  std::vector<PixelRect> damage_, rasterRects_, rowCopies_;
  std::vector<int> bands_;
};

// A view of width x height device pixels at `scale` pixels per point.
std::unique_ptr<QuorvaneView> makeView(std::int64_t type, int width, int height,
                                       Way way = Way::Damage, double scale = 1) {
  ScreenSaverDefaults::setOverride(MyModuleName, kAnimationTypeKey, NSNumber::numberWithLong(type));
  ScreenSaverDefaults::setOverride(MyModuleName, kBarCountKey, NSNumber::numberWithLong(7));
  ScreenSaverDefaults::setOverride(MyModuleName, kColorSchemeTypeKey,
                                   NSNumber::numberWithLong(ColorSchemeComplementary));
  srandom(1);  // both ways see the same bars
  auto view = ScreenSaverView::make<QuorvaneView>({{0, 0}, pointSizeFor(width, height, scale)},
                                                  false, scale);
  view->graphicsContext().setFullRepaint(way == Way::Full);
  view->viewDidMoveToWindow();
  view->startAnimation();
  return view;
}

// One redraw's recording only: drawRect with the context current, no rasterisation.
void drawRecording(benchmark::State& state, std::int64_t type) {
  auto view = makeView(type, 1920, 1080);
  GraphicsContext& context = view->graphicsContext();
  for (auto _ : state) {
    context.beginRedraw();
    GraphicsContext::MakeCurrent current(context);
    view->drawRect(view->bounds());
    benchmark::DoNotOptimize(context.fills().data());
  }
}

// Where a host puts the picture: a buffer of the surface's size, written as a host without
// shared memory writes it (the baseline rectangle by rectangle, as hosts first did).
class Target {
 public:
  // A target that `copies` nothing stands for the X11 host with MIT-SHM, which has the view draw
  // straight into its image.
  Target(int width, int height, bool copies)
      : width_(width),
        copies_(copies),
        pixels_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {}

  void present(const GraphicsContext& context, const std::vector<PixelRect>& damage, Way way) {
    for (const PixelRect& r : damage) presented_ += static_cast<double>(r.width) * r.height;
    if (!copies_) return;
    const PixelBuffer to{reinterpret_cast<unsigned char*>(pixels_.data()), width_,
                         static_cast<int>(pixels_.size() / static_cast<std::size_t>(width_)),
                         static_cast<std::size_t>(width_) * 4};
    const PixelBuffer from = pixelsOf(context.surface());
    if (way == Way::Baseline) {
      for (const PixelRect& r : damage) copyPixels(to, from, r);
    } else {
      copyPixels(to, from, damage);
    }
  }
  double presented() const { return presented_; }

 private:
  int width_;
  bool copies_;
  std::vector<std::uint32_t> pixels_;
  double presented_ = 0;
};

enum class Phase { Any, Growing, Held };

// Whether the next frame of the view belongs to the phase measured.
bool inPhase(const QuorvaneView& view, Phase phase) {
  switch (phase) {
    case Phase::Any:
      return true;
    case Phase::Growing:
      return !view.isBarsComplete();
    case Phase::Held:
      return view.isBarsComplete() && view.getBarsCompleteCount() < 100;
  }
  return true;
}

// One tick of a host: the baseline draws with its own rasteriser, the other ways with the view's.
void frame(QuorvaneView& view, Target& target, Way way, FirstDamageDriven& baseline, double scale) {
  view.animateOneFrame();
  if (way != Way::Baseline) {
    view.displayIfNeeded();
    target.present(view.graphicsContext(), view.graphicsContext().damage(), way);
    return;
  }
  if (!view.needsDisplay()) return;
  baseline.redraw(view, scale);
  target.present(view.graphicsContext(), baseline.damage(), way);
}

void wholeFrame(benchmark::State& state, std::int64_t type, Phase phase, int width, int height,
                Way way, double scale, bool copies = true) {
  auto view = makeView(type, width, height, way, scale);
  Target target(width, height, copies);
  FirstDamageDriven baseline;
  const auto frame = [&](QuorvaneView& v, Target& t, Way w) {
    quorvane::frame(v, t, w, baseline, scale);
  };
  frame(*view, target, way);  // the rebuild, which repaints everything either way
  while (!inPhase(*view, phase)) frame(*view, target, way);
  double presentedBefore = target.presented();
  std::int64_t frames = 0;
  for (auto _ : state) {
    if (!inPhase(*view, phase)) {
      state.PauseTiming();
      presentedBefore -= target.presented();
      while (!inPhase(*view, phase)) frame(*view, target, way);
      presentedBefore += target.presented();
      state.ResumeTiming();
    }
    frame(*view, target, way);
    frames++;
  }
  state.counters["px/frame"] = (target.presented() - presentedBefore) / static_cast<double>(frames);
}

struct FrameCase {
  const char* name;
  std::int64_t type;
  Phase phase;
};

constexpr FrameCase kFrameCases[] = {
    {"grow-growing", AnimationTypeGrow, Phase::Growing},
    {"grow-held", AnimationTypeGrow, Phase::Held},
    {"slide-right", AnimationTypeSlideRight, Phase::Any},
    {"slide-up", AnimationTypeSlideUp, Phase::Any},
};
constexpr int kSizes[][2] = {{1280, 720}, {1920, 1080}, {3840, 2160}};
constexpr std::pair<const char*, Way> kWays[] = {
    {"damage", Way::Damage}, {"baseline", Way::Baseline}, {"full", Way::Full}};

// The same 3840x2160 pixels at scale 2, a view of 1920x1080 points: beside the scale-1 rows of
// that size, what points on a HiDPI screen cost, each way.
void registerScaledFrames() {
  for (const FrameCase& c : kFrameCases) {
    for (const auto& [wayName, way] : kWays) {
      const std::string name = std::string("Frame/") + c.name + "/3840x2160@2x/" + wayName;
      auto* bench = benchmark::RegisterBenchmark(name.c_str(), wholeFrame, c.type, c.phase, 3840,
                                                 2160, way, 2.0, true);
      bench->Unit(benchmark::kMicrosecond);
      if (c.phase == Phase::Held) bench->Iterations(99);
    }
  }
}

// Collects the whole-frame results so that the two ways can be set side by side.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      std::string name = run.benchmark_name();
      if (const std::size_t fixed = name.find("/iterations:"); fixed != std::string::npos) {
        name.erase(fixed);
      }
      const std::size_t slash = name.rfind('/');
      if (name.rfind("Frame/", 0) != 0 || slash == std::string::npos) continue;
      const double seconds =
          run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const std::string way = name.substr(slash + 1);
      auto& table = way == "full" ? full_ : way == "baseline" ? baseline_ : damage_;
      table[name.substr(6, slash - 6)] = seconds;
    }
  }

  void printRatios() const {
    std::printf("\nWhole frame, CPU time per frame (animate, redraw, rasterise, present):\n");
    std::printf("%-28s %14s %14s %14s %9s %9s\n", "case", "damage-driven", "baseline",
                "full repaint", "baseline/", "full/");
    for (const auto& [name, full] : full_) {
      const auto it = damage_.find(name);
      if (it == damage_.end()) continue;
      const double damage = it->second;
      const auto base = baseline_.find(name);
      char baseline[32] = "-", speedUp[32] = "-";
      if (base != baseline_.end()) {
        std::snprintf(baseline, sizeof baseline, "%.1f us", base->second * 1e6);
        std::snprintf(speedUp, sizeof speedUp, "%.1fx", damage > 0 ? base->second / damage : 0.0);
      }
      std::printf("%-28s %11.1f us %14s %11.1f us %9s %8.1fx\n", name.c_str(), damage * 1e6,
                  baseline, full * 1e6, speedUp, damage > 0 ? full / damage : 0.0);
    }
  }

 private:
  // Seconds per frame, by case ("slide-right/3840x2160").
  std::map<std::string, double> full_, baseline_, damage_;
};

// The render's copy of each frame on the drawing thread (FramePool::copyOf) with `inFlight`
// frames still held by the encoders, as --jobs keeps them: 4K, 7 bars sliding right.
void framePoolCopy(benchmark::State& state, int inFlight) {
  auto view = makeView(AnimationTypeSlideRight, 3840, 2160);
  GraphicsContext& context = view->graphicsContext();
  headless::FramePool pool;
  std::deque<headless::SharedFrame> held;
  for (auto _ : state) {
    state.PauseTiming();
    view->animateOneFrame();
    std::vector<PixelRect> changed;
    if (view->displayIfNeeded()) changed.assign(context.damage().begin(), context.damage().end());
    state.ResumeTiming();
    held.push_back(pool.copyOf(context.surface(), changed));
    if (held.size() > static_cast<std::size_t>(inFlight)) held.pop_front();
  }
}

void registerAll() {
  for (const int inFlight : {1, 8, 16, 30}) {
    benchmark::RegisterBenchmark(
        ("FramePool::copyOf/3840x2160/in-flight:" + std::to_string(inFlight)).c_str(),
        framePoolCopy, inFlight)
        ->Unit(benchmark::kMicrosecond)
        ->Iterations(600);
  }
  for (const auto& [name, type] :
       {std::pair{"grow", AnimationTypeGrow}, std::pair{"slide-right", AnimationTypeSlideRight},
        std::pair{"slide-up", AnimationTypeSlideUp}}) {
    benchmark::RegisterBenchmark((std::string("Bar::update/") + name).c_str(), barUpdate, type);
  }
  benchmark::RegisterBenchmark("SSRandomFloatBetween", randomDraw, false);
  benchmark::RegisterBenchmark("SSRandomFloatBetween/direct-random", randomDraw, true);
  benchmark::RegisterBenchmark("ColorSwatch/getAnalogous", colorSwatch<void (*)(HueArray&)>,
                               [](HueArray& h) { ColorSwatch::getAnalogous(h, 0.37f); });
  benchmark::RegisterBenchmark("ColorSwatch/getComplementary", colorSwatch<void (*)(HueArray&)>,
                               [](HueArray& h) { ColorSwatch::getComplementary(h, 0.37f); });
  benchmark::RegisterBenchmark("ColorSwatch/getSplitComplementary",
                               colorSwatch<void (*)(HueArray&)>,
                               [](HueArray& h) { ColorSwatch::getSplitComplementary(h, 0.37f); });
  benchmark::RegisterBenchmark("ColorSwatch/getTriadic", colorSwatch<void (*)(HueArray&)>,
                               [](HueArray& h) { ColorSwatch::getTriadic(h, 0.37f); });
  benchmark::RegisterBenchmark("ColorSwatch/getTetradic", colorSwatch<void (*)(HueArray&)>,
                               [](HueArray& h) { ColorSwatch::getTetradic(h, 0.37f); });
  benchmark::RegisterBenchmark("ColorSwatch/getGradient(21)", colorSwatch<void (*)(HueArray&)>,
                               [](HueArray& h) { ColorSwatch::getGradient(h, 0.37f, 1.0f, 21); });
  benchmark::RegisterBenchmark("ColorSwatch/getRainbowHSL", colorSwatch<void (*)(HueArray&)>,
                               [](HueArray& h) { ColorSwatch::getRainbowHSL(h); });
  benchmark::RegisterBenchmark("ColorSwatch/getRandomHSL(7)", colorSwatch<void (*)(HueArray&)>,
                               [](HueArray& h) { ColorSwatch::getRandomHSL(h, 7); });
  benchmark::RegisterBenchmark(
      "ColorSwatch/getSwatchOne", colorSwatch<void (*)(HueArray&)>,
      [](HueArray& h) { h.push_back(ColorSwatch::getSwatchOne(3, 0.37f)); });
  for (const auto& [name, type] :
       {std::pair{"grow", AnimationTypeGrow}, std::pair{"slide-right", AnimationTypeSlideRight},
        std::pair{"slide-up", AnimationTypeSlideUp}}) {
    benchmark::RegisterBenchmark((std::string("drawRect/") + name).c_str(), drawRecording, type);
  }
  for (const FrameCase& c : kFrameCases) {
    for (const auto& size : kSizes) {
      for (const auto& [wayName, way] : kWays) {
        const std::string name = std::string("Frame/") + c.name + "/" + std::to_string(size[0]) +
                                 "x" + std::to_string(size[1]) + "/" + wayName;
        auto* bench = benchmark::RegisterBenchmark(name.c_str(), wholeFrame, c.type, c.phase,
                                                   size[0], size[1], way, 1.0, true);
        bench->Unit(benchmark::kMicrosecond);
        // One hold has 100 frames; staying inside it spares the long way round the cycle.
        if (c.phase == Phase::Held) bench->Iterations(99);
      }
    }
  }
  registerScaledFrames();
  // The view's share alone, without the host's copy, at 4K: damage-driven against the baseline.
  for (const FrameCase& c : kFrameCases) {
    for (const auto& [wayName, way] :
         {std::pair{"damage", Way::Damage}, std::pair{"baseline", Way::Baseline}}) {
      const std::string name = std::string("NoCopy/") + c.name + "/3840x2160/" + wayName;
      auto* bench = benchmark::RegisterBenchmark(name.c_str(), wholeFrame, c.type, c.phase, 3840,
                                                 2160, way, 1.0, false);
      bench->Unit(benchmark::kMicrosecond);
      if (c.phase == Phase::Held) bench->Iterations(99);
    }
  }
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  quorvane::log::setStderrEnabled(false);
  quorvane::log::setSyslogEnabled(false);
  quorvane::registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quorvane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  benchmark::Shutdown();
  return 0;
}
