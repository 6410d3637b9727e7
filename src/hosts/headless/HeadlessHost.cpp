#include "hosts/headless/HeadlessHost.h"

#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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
#include "hosts/headless/Trace.h"
#include "platform/Foundation.h"
#include "platform/Log.h"
#include "platform/ScreenSaverView.h"
#include "platform/Text.h"
#include "saver/QuorvaneView.h"

namespace quorvane::headless {
namespace {

constexpr const char* kDefaultOutput = "quorvane.png";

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
  std::uint64_t bytesWritten() const { return written_; }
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
    written_ += buffer_.size();
    buffer_.clear();
  }

  std::unique_ptr<OutputFile> file_;
  std::string buffer_;
  std::uint64_t written_ = 0;
};

// "frame N of M (P%), R frames/s, T elapsed, T left, B written" on standard error, rewritten
// in place; log lines are printed above it. Frames count once they are written.
class Progress {
 public:
  Progress(std::int64_t total, bool showLog)
      : total_(total), started_(std::chrono::steady_clock::now()) {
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

  void update(std::int64_t done, std::uint64_t bytes) {
    if (!active_) return;
    done_ = done;
    bytes_ = bytes;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    lastDrawn_ = now;
    draw();
  }

 private:
  // 42 s, 3:07, 1:02:09
  static std::string duration(double seconds) {
    const auto whole = static_cast<long long>(seconds < 0 ? 0 : seconds + 0.5);
    char text[32];
    if (whole < 60) {
      std::snprintf(text, sizeof text, "%lld s", whole);
    } else if (whole < 3600) {
      std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    } else {
      std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                    whole % 60);
    }
    return text;
  }

  void draw() {
    if (!active_) return;
    drawn_ = true;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
    // Until a frame is done there is no rate to guess the rest from.
    const std::string left =
        rate > 0 ? duration(static_cast<double>(total_ - done_) / rate) : std::string("?");
    std::fprintf(stderr,
                 "\r\033[Kquorvane render: frame %lld of %lld (%d%%), %.1f frames/s, %s "
                 "elapsed, %s left, %s written",
                 static_cast<long long>(done_), static_cast<long long>(total_),
                 static_cast<int>(done_ * 100 / total_), rate, duration(elapsed).c_str(),
                 left.c_str(), humanBytes(bytes_).c_str());
  }

  std::int64_t total_;
  std::chrono::steady_clock::time_point started_;
  std::int64_t done_ = 0;
  std::uint64_t bytes_ = 0;
  bool active_ = false;
  bool drawn_ = false;
  bool restoreStderr_ = false;
  std::chrono::steady_clock::time_point lastDrawn_;
  log::SinkToken sink_;
};

int failWith(const std::string& message) {
  log::fault("%s", message.c_str());
  return kExitFailure;
}

int badOption(const std::string& message) {
  log::fault("%s", message.c_str());
  return kExitUsage;
}

// The file a path names, or would name once it is made: two names of one file give the same
// identity. Character devices (/dev/null) may take several outputs, so they have none.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string leaf;  // the name in that directory, for a file not made yet
  bool operator==(const FileIdentity&) const = default;
};

// The name a write to `path` ends up under: its real name when it exists, else the name a link
// to a file not made yet points at (the file writing through it makes), else `path`.
std::string finalNameOf(std::string path) {
  for (int linksLeft = 40; linksLeft > 0; linksLeft--) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
      break;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length <= 0) break;
    target.resize(static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    path = target.front() == '/' || slash == std::string::npos ? target
                                                               : path.substr(0, slash + 1) + target;
  }
  return path;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat info {};
  if (path == "-") {
    if (fstat(STDOUT_FILENO, &info) != 0 || S_ISCHR(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, {}};
  }
  const std::string name = finalNameOf(path);
  if (stat(name.c_str(), &info) == 0) {
    if (S_ISCHR(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, {}};
  }
  const auto slash = name.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  if (stat(directory.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino,
                      slash == std::string::npos ? name : name.substr(slash + 1)};
}

// Refusals that need no frame drawn: the status to exit with, or 0. Sets `threads` to the
// encoding threads whose frames in flight fit in memory, at most the --jobs asked.
int checkBeforeDrawing(const Options& options, const OutputName& name, PixelSize picture,
                       int* threads) {
  const std::string& output = name.path;
  const Format format = name.format;
  if (format == Format::Webp &&
      (picture.width > WEBP_MAX_DIMENSION || picture.height > WEBP_MAX_DIMENSION)) {
    return badOption("a WebP picture is at most " + std::to_string(WEBP_MAX_DIMENSION) +
                     " pixels a side, and " + std::to_string(picture.width) + "x" +
                     std::to_string(picture.height) + " is larger (PNG and GIF go to " +
                     std::to_string(kMaxSurfaceSide) + ")");
  }
  if (options.trace && format != Format::PngPerFrame) {
    const auto picturePlace = identityOf(output);
    if (picturePlace && picturePlace == identityOf(*options.trace)) {
      return badOption("--output and --trace name the same file ('" + output + "' and '" +
                       *options.trace + "')");
    }
  }
  if (options.trace && name.pattern) {
    // The one frame whose name the trace's file can have.
    const std::string traceName = finalNameOf(*options.trace);
    const std::string leaf = traceName.substr(traceName.rfind('/') + 1);
    const auto frame = name.pattern->frameNamed(leaf);
    if (frame && *frame < options.frames) {
      const std::string frameName = name.pattern->format(*frame);
      const auto framePlace = identityOf(frameName);
      if (framePlace && framePlace == identityOf(*options.trace)) {
        return badOption("--trace names the file of frame " + std::to_string(*frame) +
                         " of --output ('" + *options.trace + "' and '" + frameName + "')");
      }
    }
  }
  const auto needed = bytesNeeded(format, picture);
  const std::uint64_t available = bytesAvailable();
  if (!needed || *needed > available) {
    const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
    return failWith("a picture of " + size + " needs " +
                    (needed ? "about " + humanBytes(*needed) : "more than 16 EB") +
                    " of memory, and only " + humanBytes(available) + " is available");
  }
  // Fewer threads than asked rather than a refusal: one thread needs no more than checked.
  *threads = 1;
  if (format != Format::Png) {
    // More threads than frames, or than a machine has cores by far, would only wait.
    constexpr std::int64_t kMostThreads = 1024;
    const std::int64_t asked = options.jobs.value_or(usableCores());
    const auto fits = [&](std::int64_t n) {
      const auto more = bytesForEncoding(format, picture, static_cast<int>(n));
      return more && *more <= available - *needed;
    };
    // The most that fit: the need grows with the count.
    std::int64_t low = 1, high = std::min({asked, options.frames, kMostThreads});
    while (low < high) {
      const std::int64_t middle = (low + high + 1) / 2;
      if (fits(middle)) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    *threads = static_cast<int>(low);
  }
  return 0;
}

int renderUntilDone(const Options& options) {
  const bool defaultOutput = !options.output;
  std::string nameError;
  const auto name = parseOutputName(options.output.value_or(kDefaultOutput), &nameError);
  if (!name) return badOption("--output: " + nameError);
  const std::string& output = name->path;
  const Format format = name->format;
  const std::optional<FramePattern>& pattern = name->pattern;
  // The view is --size in points; the picture has the pixels that cover it at the scale.
  const NSSize points{static_cast<double>(options.size.width),
                      static_cast<double>(options.size.height)};
  const ChosenScale scale = chooseScale(options.scale, std::nullopt,
                                        [&](double s) { return isUsableViewSize(points, s); });
  const PixelSize pixels{pixelsFor(points.width, scale.value),
                         pixelsFor(points.height, scale.value)};
  const int width = pixels.width, height = pixels.height;
  int threads = 1;
  if (const int status = checkBeforeDrawing(options, *name, pixels, &threads); status != 0) {
    return status;
  }

  const std::uint32_t seed = applyOptions(options);
  HostedView view = makeHostedView({{0, 0}, points}, scale.value, {});
  if (!view) {
    return failWith("cannot make a view of " + std::to_string(width) + "x" +
                    std::to_string(height));
  }
  const FrameTimes times(view->animationTimeInterval());
  if (format == Format::Webp && options.frames > times.maxFramesIn32BitMilliseconds()) {
    return badOption("--frames: a WebP animation holds at most " +
                     std::to_string(times.maxFramesIn32BitMilliseconds()) +
                     " frames at this frame rate");
  }

  // Every output is opened before the first frame, so that a path that cannot be written fails
  // at once; per-frame PNGs are opened as they come.
  std::string error;
  std::unique_ptr<OutputFile> picture;
  // Declared before the writers that use it, which must go first.
  std::unique_ptr<EncodePipeline> pipeline;
  if (format != Format::Png) {
    pipeline = std::make_unique<EncodePipeline>(threads, framesInFlight(threads), &stopRequested);
  }
  std::unique_ptr<AnimationWriter> animation;
  if (format != Format::PngPerFrame) {
    picture = OutputFile::create(output, &error);
    if (!picture) return failWith(error);
  }
  std::optional<TraceOutput> trace;
  const bool traceToStdout = options.trace && *options.trace == "-";
  if (options.trace) {
    trace.emplace();
    if (!traceToStdout && !trace->openFile(*options.trace, &error)) return failWith(error);
  }
  if (format == Format::Gif) {
    animation = makeGifWriter(std::move(picture), width, height, times, *pipeline, &error);
  } else if (format == Format::Webp) {
    animation = makeWebpWriter(std::move(picture), width, height, times, *pipeline, &error);
  } else if (format == Format::PngPerFrame) {
    animation = makePngSequenceWriter(*pattern, *pipeline);
  }
  if (format != Format::Png && !animation) return failWith(error);

  const auto started = std::chrono::steady_clock::now();
  cairo_surface_t* surface = view->graphicsContext().surface();
  std::int64_t redraws = 0;
  std::int64_t framesDrawn = 0;
  // Frames count as done once written; an encoding pipeline writes them after they are drawn.
  auto framesDone = [&] { return pipeline ? pipeline->committed() : framesDrawn; };
  auto bytesWritten = [&] {
    return (animation ? animation->bytesWritten() : 0) + (trace ? trace->bytesWritten() : 0);
  };
  std::string loopError;  // reported once the progress line is gone
  {
    Progress progress(options.frames, !options.quiet);
    for (std::int64_t frame = 0; frame < options.frames; frame++) {
      if (stopRequested()) break;
      view->animateOneFrame();
      std::span<const PixelRect> changed;  // no redraw, no change
      if (view->displayIfNeeded()) {
        if (trace) trace->addRedraw(redraws, view->graphicsContext().fills());
        redraws++;
        changed = view->graphicsContext().damage();
      }
      if (animation && !animation->addFrame(surface, changed)) {
        loopError = animation->failure();  // empty when a signal stopped it
        break;
      }
      framesDrawn = frame + 1;
      progress.update(framesDone(), bytesWritten());
    }
    view->stopAnimation();
    // The frames still being encoded.
    while (pipeline && loopError.empty() && !stopRequested() &&
           !pipeline->waitUntilDone(std::chrono::milliseconds(100))) {
      progress.update(framesDone(), bytesWritten());
    }
  }
  if (stopRequested()) {
    // A failed write may be the signal's doing (SIGPIPE, SIGXFSZ): the signal is what to report.
    const std::int64_t framesWritten = framesDone();
    animation.reset();
    pipeline.reset();
    picture.reset();
    trace.reset();
    if (format == Format::PngPerFrame) {
      log::fault("interrupted after %lld frames, each PNG complete",
                 static_cast<long long>(framesWritten));
    } else {
      log::fault("interrupted; '%s' was not written", output.c_str());
    }
    return 1;
  }
  if (!loopError.empty()) return failWith(loopError);

  if (format == Format::Png) {
    if (!writePng(surface, *picture)) return failWith(picture->failure("the PNG encoder failed"));
    if (!picture->commit(&error)) return failWith(error);
  } else if (!animation->finish(&error)) {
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
  // The scale is named when it is not 1, so that a picture larger than --size is explained.
  char scaled[96] = "";
  if (scale.value != 1) {
    std::snprintf(scaled, sizeof scaled, " at scale %g (%s)", scale.value, scale.source.c_str());
  }
  // The names come from the command line: a control byte in them must not reach a terminal.
  std::fprintf(report, "quorvane render: wrote %s%s (%lld frames of %dx%d%s, seed %u, %.2f s)\n",
               escapeControlBytes(what).c_str(), defaultOutput ? " (no --output given)" : "",
               static_cast<long long>(options.frames), width, height, scaled, seed, seconds);
  if (options.trace && !traceToStdout) {
    std::fprintf(report, "quorvane render: wrote the trace %s (%lld redraws)\n",
                 escapeControlBytes(*options.trace).c_str(), static_cast<long long>(redraws));
  }
  std::fflush(report);
  return 0;
}

}  // namespace

int render(const Options& options) {
  log::setProgramName("quorvane render");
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
