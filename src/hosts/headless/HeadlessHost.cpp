#include "hosts/headless/HeadlessHost.h"

#include <limits.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "hosts/common/ApplyOptions.h"
#include "hosts/common/ExitStatus.h"
#include "hosts/common/HostedView.h"
#include "hosts/common/Scale.h"
#include "hosts/common/SignalPipe.h"
#include "hosts/headless/EncodePipeline.h"
#include "hosts/headless/ImageWriters.h"
#include "hosts/headless/MemoryBudget.h"
#include "hosts/headless/OutputFile.h"
#include "hosts/headless/OutputName.h"
#include "hosts/headless/Progress.h"
#include "hosts/headless/RenderChecks.h"
#include "hosts/headless/Trace.h"
#include "platform/Foundation.h"
#include "platform/Log.h"
#include "platform/ScreenSaverView.h"
#include "platform/Text.h"
#include "saver/QuorvaneView.h"

namespace quorvane::headless {
namespace {

constexpr const char* kDefaultOutput = "quorvane.png";
// glibc's ceiling for M_MMAP_THRESHOLD on 64-bit systems: larger blocks are always mapped.
constexpr int kLargestMmapThreshold = 32 << 20;

bool stopRequested() {
  return SignalPipe::stopArrived() != 0;
}

// The faults and the abort (std::bad_alloc, a failed check) end the process before any
// destructor runs: their handler removes the temporary files and hands the signal on to the
// disposition it found (the default, or a sanitizer's report).
constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
struct sigaction fatalPrevious[std::size(kFatalSignals)];
void onFatalSignal(int signal) {
  AtomicFile::removeTemporaryFilesNow();
  for (std::size_t i = 0; i < std::size(kFatalSignals); i++) {
    if (kFatalSignals[i] == signal) sigaction(signal, &fatalPrevious[i], nullptr);
  }
  // Delivered once this handler returns, under the disposition put back.
  raise(signal);
}

// While it lives, the faults (see kFatalSignals) remove the temporary files first; the stop
// signals are the SignalPipe's (Kind::Render) that render holds beside it.
class FatalGuard {
 public:
  FatalGuard() {
    struct sigaction fatal {};
    fatal.sa_handler = onFatalSignal;
    sigemptyset(&fatal.sa_mask);
    for (std::size_t i = 0; i < std::size(kFatalSignals); i++) {
      if (sigaction(kFatalSignals[i], &fatal, &fatalPrevious[i]) == 0) {
        saved_.push_back({kFatalSignals[i], fatalPrevious[i]});
      }
    }
  }
  ~FatalGuard() {
    for (const auto& [signo, previous] : saved_) sigaction(signo, &previous, nullptr);
  }
  FatalGuard(const FatalGuard&) = delete;
  FatalGuard& operator=(const FatalGuard&) = delete;

 private:
  std::vector<std::pair<int, struct sigaction>> saved_;
};

using Format = OutputFormat;

// The files of a render, opened before the first frame so that a path that cannot be written
// fails at once (per-frame PNGs are opened as they come). Freed in reverse: the writers before
// the pipeline whose threads they use.
struct RenderOutputs {
  std::unique_ptr<OutputFile> picture;  // the one PNG (the writers own the other formats')
  std::unique_ptr<EncodePipeline> pipeline;
  std::unique_ptr<AnimationWriter> animation;
  std::optional<TraceOutput> trace;
  std::int64_t redraws = 0;
  std::int64_t framesDrawn = 0;

  // Frames count as done once written; an encoding pipeline writes them after they are drawn.
  std::int64_t framesDone() const { return pipeline ? pipeline->committed() : framesDrawn; }
  std::uint64_t bytesWritten() const {
    return (animation ? animation->bytesWritten() : 0) + (trace ? trace->bytesWritten() : 0);
  }
};

int openOutputs(const Options& options, const OutputName& name, PixelSize pixels, int threads,
                FrameTimes times, RenderOutputs& out) {
  std::string error;
  if (name.format != Format::Png) {
    out.pipeline =
        std::make_unique<EncodePipeline>(threads, framesInFlight(threads), &stopRequested);
  }
  std::unique_ptr<OutputFile> file;
  if (name.format != Format::PngPerFrame) {
    file = OutputFile::create(name.path, &error);
    if (!file) return failWith(error);
  }
  if (options.trace) {
    out.trace.emplace();
    if (*options.trace != "-" && !out.trace->openFile(*options.trace, &error)) {
      return failWith(error);
    }
  }
  const int width = pixels.width, height = pixels.height;
  switch (name.format) {
    case Format::Png:
      out.picture = std::move(file);
      return 0;
    case Format::Gif:
      out.animation = makeGifWriter(std::move(file), width, height, times, *out.pipeline, &error);
      break;
    case Format::Webp:
      out.animation = makeWebpWriter(std::move(file), width, height, times, *out.pipeline, &error);
      break;
    case Format::PngPerFrame:
      out.animation = makePngSequenceWriter(*name.pattern, *out.pipeline);
      break;
  }
  return out.animation ? 0 : failWith(error);
}

// Draws the frames and waits for the last of them to be encoded, unless a signal or a failed
// frame stops it first; the failure, reported once the progress line is gone, or empty.
std::string drawFrames(const Options& options, ScreenSaverView& view, RenderOutputs& out) {
  cairo_surface_t* surface = view.graphicsContext().surface();
  std::string failure;
  Progress progress(options.frames);
  for (std::int64_t frame = 0; frame < options.frames; frame++) {
    if (stopRequested()) break;
    view.animateOneFrame();
    std::span<const PixelRect> changed;  // no redraw, no change
    if (view.displayIfNeeded()) {
      if (out.trace) out.trace->addRedraw(out.redraws, view.graphicsContext().fills());
      out.redraws++;
      changed = view.graphicsContext().damage();
    }
    if (out.animation && !out.animation->addFrame(surface, changed)) {
      failure = out.animation->failure();  // empty when a signal stopped it
      break;
    }
    out.framesDrawn = frame + 1;
    progress.update(out.framesDone(), out.bytesWritten());
  }
  view.stopAnimation();
  // The frames still being encoded.
  while (out.pipeline && failure.empty() && !stopRequested() &&
         !out.pipeline->waitUntilDone(std::chrono::milliseconds(100))) {
    progress.update(out.framesDone(), out.bytesWritten());
  }
  return failure;
}

// A failed write may be the signal's doing (SIGPIPE, SIGXFSZ): the signal is what to report,
// once every unfinished file is gone.
int reportInterrupted(const OutputName& name, RenderOutputs& out) {
  const std::int64_t framesWritten = out.framesDone();
  out.animation.reset();
  out.pipeline.reset();
  out.picture.reset();
  out.trace.reset();
  if (name.format == Format::PngPerFrame) {
    log::fault("interrupted after %lld frames, each PNG complete",
               static_cast<long long>(framesWritten));
  } else {
    log::fault("interrupted; '%s' was not written", name.path.c_str());
  }
  return kExitFailure;  // render() ends by the signal instead
}

int finishOutputs(ScreenSaverView& view, RenderOutputs& out) {
  std::string error;
  if (out.picture) {
    if (!writePng(view.graphicsContext().surface(), *out.picture)) {
      return failWith(out.picture->failure("the PNG encoder failed"));
    }
    if (!out.picture->commit(&error)) return failWith(error);
  } else if (!out.animation->finish(&error)) {
    return failWith(error);
  }
  if (out.trace && !out.trace->finish(&error)) return failWith(error);
  return 0;
}

// "quorvane render: wrote ..." on standard output, or on standard error when the trace took
// standard output.
void printSummary(const Options& options, const OutputName& name, PixelSize pixels,
                  const ChosenScale& scale, std::uint32_t seed, std::int64_t redraws,
                  double seconds) {
  const bool traceToStdout = options.trace && *options.trace == "-";
  std::FILE* report = traceToStdout ? stderr : stdout;
  std::string what;
  if (name.format == Format::PngPerFrame) {
    what = std::to_string(options.frames) + " PNGs, " + name.pattern->format(0) + " to " +
           name.pattern->format(options.frames - 1);
  } else {
    what = name.path;
  }
  // The scale is named when it is not 1, so that a picture larger than --size is explained.
  char scaled[96] = "";
  if (scale.value != 1) {
    std::snprintf(scaled, sizeof scaled, " at scale %g (%s)", scale.value, scale.source.c_str());
  }
  // The names come from the command line: a control byte in them must not reach a terminal.
  std::fprintf(report, "quorvane render: wrote %s%s (%lld frames of %dx%d%s, seed %u, %.2f s)\n",
               escapeControlBytes(what).c_str(), options.output ? "" : " (no --output given)",
               static_cast<long long>(options.frames), pixels.width, pixels.height, scaled, seed,
               seconds);
  if (options.trace && !traceToStdout) {
    std::fprintf(report, "quorvane render: wrote the trace %s (%lld redraws)\n",
                 escapeControlBytes(*options.trace).c_str(), static_cast<long long>(redraws));
  }
  std::fflush(report);
}

int renderUntilDone(const Options& options) {
  std::string nameError;
  const auto name = parseOutputName(options.output.value_or(kDefaultOutput), &nameError);
  if (!name) return badOption("--output: " + nameError);
  // The view is --size in points; the picture has the pixels that cover it at the scale.
  const NSSize points{static_cast<double>(options.size.width),
                      static_cast<double>(options.size.height)};
  const ChosenScale scale = chooseScale(options.scale, std::nullopt,
                                        [&](double s) { return isUsableViewSize(points, s); });
  const PixelSize pixels{pixelsFor(points.width, scale.value),
                         pixelsFor(points.height, scale.value)};
  int threads = 1;
  if (const int status = checkBeforeDrawing(options, *name, pixels, &threads); status != 0) {
    return status;
  }

  const std::uint32_t seed = applyOptions(options);
  HostedView view = makeHostedView({{0, 0}, points}, scale.value, {});
  if (!view) {
    return failWith("cannot make a view of " + std::to_string(pixels.width) + "x" +
                    std::to_string(pixels.height));
  }
  const FrameTimes times(view->animationTimeInterval());
  if (name->format == Format::Webp && options.frames > times.maxFramesIn32BitMilliseconds()) {
    return badOption("--frames: a WebP animation holds at most " +
                     std::to_string(times.maxFramesIn32BitMilliseconds()) +
                     " frames at this frame rate");
  }

  RenderOutputs out;
  if (const int status = openOutputs(options, *name, pixels, threads, times, out); status != 0) {
    return status;
  }
  const auto started = std::chrono::steady_clock::now();
  const std::string failure = drawFrames(options, *view, out);
  if (stopRequested()) return reportInterrupted(*name, out);
  if (!failure.empty()) return failWith(failure);
  if (const int status = finishOutputs(*view, out); status != 0) return status;
  printSummary(options, *name, pixels, scale, seed, out.redraws,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return 0;
}

// The encoders allocate and free a frame's worth of buffers for every frame; glibc would give
// that memory back at each free and fault it in again at the next frame (a fifth of a WebP
// render's time). The render keeps it to the end instead, for a peak about 5 % higher.
void keepFreedMemory() {
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
  mallopt(M_MMAP_THRESHOLD, kLargestMmapThreshold);
}

}  // namespace

int render(const Options& options) {
  log::setProgramName("quorvane render");
  keepFreedMemory();
  // From before the first temporary file exists to after the last rename: a stop signal ends
  // the loop, which then removes its temporary files and ends by that signal.
  FatalGuard faults;
  SignalPipe interrupts(SignalPipe::Kind::Render);
  const int status = renderUntilDone(options);
  // Every file is closed and every temporary file gone by now. A signal that came while the
  // finished files were written leaves them whole; either way, end the way the signal would
  // have, so that a calling shell sees it.
  if (stopRequested()) reraise(SignalPipe::stopArrived());
  return status;
}

}  // namespace quorvane::headless
