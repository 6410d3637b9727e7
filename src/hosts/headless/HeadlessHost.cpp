#include "hosts/headless/HeadlessHost.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>

#include "hosts/common/ApplyOptions.h"
#include "hosts/headless/ImageWriters.h"
#include "hosts/headless/OutputFile.h"
#include "hosts/headless/Trace.h"
#include "platform/Foundation.h"
#include "platform/Log.h"
#include "platform/ScreenSaverView.h"
#include "saver/QuorvaneView.h"

namespace quorvane::headless {
namespace {

constexpr const char* kDefaultOutput = "quorvane.png";
// WebP timestamps are 32-bit milliseconds: about 596 hours at 30 frames a second.
constexpr std::int64_t kMaxWebpFrames = 64'000'000;

volatile sig_atomic_t interruptedBy = 0;
void onSignal(int signal) {
  interruptedBy = signal;
}

// Catches SIGINT, SIGTERM and SIGHUP while it lives, so that the loop can stop and remove its
// temporary files; restores the previous handlers afterwards.
class InterruptGuard {
 public:
  InterruptGuard() {
    interruptedBy = 0;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); i++) {
      sigaction(kSignals[i], &action, &previous_[i]);
    }
  }
  ~InterruptGuard() {
    for (std::size_t i = 0; i < std::size(kSignals); i++) {
      sigaction(kSignals[i], &previous_[i], nullptr);
    }
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction previous_[std::size(kSignals)]{};
};

using Format = Options::OutputFormat;

// Where the trace goes: a file committed at the end, or standard output.
class TraceOutput {
 public:
  static constexpr std::size_t kFlushAt = 1 << 20;

  bool openFile(const std::string& path, std::string* error) {
    file_ = OutputFile::create(path, error);
    return file_ != nullptr;
  }
  void addRedraw(std::int64_t frame, const std::vector<Fill>& fills) {
    appendTraceLine(buffer_, frame, fills);
    if (buffer_.size() >= kFlushAt) flush();
  }
  bool finish(std::string* error) {
    flush();
    if (file_) return file_->commit(error);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      if (error) *error = "cannot write the trace to standard output";
      return false;
    }
    return true;
  }

 private:
  void flush() {
    if (file_) {
      file_->write(buffer_.data(), buffer_.size());
    } else {
      std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    }
    buffer_.clear();
  }

  std::unique_ptr<OutputFile> file_;
  std::string buffer_;
};

// "frame N of M" on standard error, rewritten in place; log lines are printed above it.
class Progress {
 public:
  Progress(std::int64_t total, bool showLog) : total_(total) {
    if (!isatty(STDERR_FILENO)) return;
    active_ = true;
    if (showLog) {
      // The log's own copy on standard error would land in the middle of the progress line.
      log::setStderrEnabled(false);
      restoreStderr_ = true;
      sink_ = log::addSink([this](std::string_view line) {
        std::fprintf(stderr, "\r\033[K%.*s\n", static_cast<int>(line.size()), line.data());
        if (drawn_) draw();
      });
    }
  }
  ~Progress() {
    sink_ = log::SinkToken();
    if (restoreStderr_) log::setStderrEnabled(true);
    if (active_ && drawn_) std::fputs("\r\033[K", stderr);
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(std::int64_t done) {
    if (!active_) return;
    done_ = done;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    lastDrawn_ = now;
    draw();
  }

 private:
  void draw() {
    if (!active_) return;
    drawn_ = true;
    std::fprintf(stderr, "\r\033[Kquorvane render: frame %lld of %lld (%d%%)",
                 static_cast<long long>(done_), static_cast<long long>(total_),
                 static_cast<int>(done_ * 100 / total_));
  }

  std::int64_t total_;
  std::int64_t done_ = 0;
  bool active_ = false;
  bool drawn_ = false;
  bool restoreStderr_ = false;
  std::chrono::steady_clock::time_point lastDrawn_;
  log::SinkToken sink_;
};

int failWith(const std::string& message) {
  std::fprintf(stderr, "quorvane render: %s\n", message.c_str());
  return 1;
}

}  // namespace

int render(const Options& options) {
  // From before the first temporary file exists to after the last rename.
  InterruptGuard interrupts;
  const bool defaultOutput = !options.output;
  const std::string output = options.output.value_or(kDefaultOutput);
  std::string error;
  const Format format = options.outputFormat;
  const std::optional<FramePattern>& pattern = options.framePattern;
  if (format == Format::Webp && options.frames > kMaxWebpFrames) {
    std::fprintf(stderr, "quorvane render: --frames: a WebP animation holds at most %lld frames\n",
                 static_cast<long long>(kMaxWebpFrames));
    return 2;
  }
  const int width = options.size.width, height = options.size.height;

  // Every output is opened before the first frame, so that a path that cannot be written fails
  // at once; per-frame PNGs are opened as they come.
  std::unique_ptr<OutputFile> picture;
  std::unique_ptr<AnimationWriter> animation;
  if (format != Format::PngPerFrame) {
    picture = OutputFile::create(output, &error);
    if (!picture) return failWith(error);
    if (format == Format::Gif) animation = makeGifWriter(std::move(picture), width, height, &error);
    if (format == Format::Webp) {
      animation = makeWebpWriter(std::move(picture), width, height, &error);
    }
    if ((format == Format::Gif || format == Format::Webp) && !animation) return failWith(error);
  }
  std::optional<TraceOutput> trace;
  const bool traceToStdout = options.trace && *options.trace == "-";
  if (options.trace) {
    trace.emplace();
    if (!traceToStdout && !trace->openFile(*options.trace, &error)) return failWith(error);
  }

  const std::uint32_t seed = applyOptions(options);
  const auto started = std::chrono::steady_clock::now();

  auto view = ScreenSaverView::make<QuorvaneView>(
      NSMakeRect(0, 0, static_cast<double>(width), static_cast<double>(height)), false);
  if (!view) {
    return failWith("cannot make a view of " + std::to_string(width) + "x" +
                    std::to_string(height));
  }
  cairo_surface_t* surface = view->graphicsContext().surface();

  std::int64_t redraws = 0;
  std::int64_t framesDone = 0;
  std::string loopError;  // reported once the progress line is gone
  {
    Progress progress(options.frames, !options.quiet);
    view->viewDidMoveToWindow();
    view->startAnimation();
    for (std::int64_t frame = 0; frame < options.frames; frame++) {
      if (interruptedBy != 0) break;
      view->animateOneFrame();
      if (view->displayIfNeeded()) {
        if (trace) trace->addRedraw(redraws, view->graphicsContext().fills());
        redraws++;
      }
      if (format == Format::PngPerFrame) {
        auto file = OutputFile::create(pattern->format(frame), &loopError);
        if (file) writePng(surface, *file);
        if (!file || !file->commit(&loopError)) break;
      } else if (animation && !animation->addFrame(surface)) {
        loopError = "cannot add frame " + std::to_string(frame) + " to '" + output + "'";
        break;
      }
      framesDone = frame + 1;
      progress.update(framesDone);
    }
    view->stopAnimation();
  }
  if (!loopError.empty()) return failWith(loopError);
  if (interruptedBy != 0) {
    const int signal = interruptedBy;
    animation.reset();
    picture.reset();
    trace.reset();
    if (format == Format::PngPerFrame) {
      std::fprintf(stderr, "quorvane render: interrupted after %lld frames, each PNG complete\n",
                   static_cast<long long>(framesDone));
    } else {
      std::fprintf(stderr, "quorvane render: interrupted; '%s' was not written\n", output.c_str());
    }
    // End the way the signal would have, so that a calling shell sees it.
    std::signal(signal, SIG_DFL);
    raise(signal);
    return 1;
  }

  if (format == Format::Png) {
    if (!writePng(surface, *picture) || !picture->commit(&error)) return failWith(error);
  } else if (animation && !animation->finish(&error)) {
    return failWith(error);
  }
  if (trace && !trace->finish(&error)) return failWith(error);

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::FILE* report = traceToStdout ? stderr : stdout;
  std::string what;
  if (format == Format::PngPerFrame) {
    what = std::to_string(options.frames) + " PNGs, " + pattern->format(0) + " to " +
           pattern->format(options.frames - 1);
  } else {
    what = output;
  }
  std::fprintf(report, "quorvane render: wrote %s%s (%lld frames of %dx%d, seed %u, %.2f s)\n",
               what.c_str(), defaultOutput ? " (no --output given)" : "",
               static_cast<long long>(options.frames), width, height, seed, seconds);
  if (options.trace && !traceToStdout) {
    std::fprintf(report, "quorvane render: wrote the trace %s (%lld redraws)\n",
                 options.trace->c_str(), static_cast<long long>(redraws));
  }
  std::fflush(report);
  if (interruptedBy != 0) {
    // Asked to stop while the finished files were being written: they are whole, so keep them.
    const int signal = interruptedBy;
    std::signal(signal, SIG_DFL);
    raise(signal);
  }
  return 0;
}

}  // namespace quorvane::headless
