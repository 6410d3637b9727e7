// `quorvane render` end to end: the real binary, its files decoded again with the libraries
// that wrote them, and compared with the same view driven in this process.
#include <cairo.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "hosts/common/ApplyOptions.h"
#include "hosts/headless/ImageWriters.h"
#include "hosts/headless/MemoryBudget.h"
#include "hosts/headless/OutputFile.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/QuorvaneView.h"
#include "support/TestSupport.h"

#if defined(__has_feature)
// True when Clang builds with the address sanitizer. GCC announces it through __SANITIZE_ADDRESS__
// instead, so the checks further down test both. The sanitizer changes how a process dies from a
// fault and needs a huge address space, which some tests cannot allow for.
#define QUORVANE_HAS_ADDRESS_SANITIZER __has_feature(address_sanitizer)
#else
#define QUORVANE_HAS_ADDRESS_SANITIZER 0
#endif

namespace quorvane::headless {
namespace {

namespace fs = std::filesystem;
using Pixels = std::vector<std::uint32_t>;  // 0xRRGGBB, top row first

// A finished run as finish() collects it. Both streams go to files and are read after the process
// has ended, so a talkative child cannot block on a full pipe.
struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no failure, so
// two absent files would compare equal; callers check the exit status or the directory listing as
// well.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

// Splits at newlines without counting the end of the last line as another one: "a\nb\n" and "a\nb"
// both give two lines. A size of 1 therefore means one line of output, with or without its
// newline.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// Copies the picture out row by row, since the stride in bytes may exceed four times the width.
// The mask drops the top byte, which cairo leaves undefined in RGB24 surfaces and which would
// otherwise make equal pictures differ.
Pixels pixelsOf(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  Pixels pixels;
  for (int y = 0; y < h; y++) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < w; x++) pixels.push_back(row[x] & 0xFFFFFF);
  }
  return pixels;
}

// The view driven here exactly as the host drives it: every fill and picture of every frame.
struct Reference {
  // Both lists are indexed by frame number, counted from 0 as in the trace.
  std::vector<std::vector<Fill>> fills;
  std::vector<Pixels> frames;
};

// Options left at nullopt stay unset, as when the flag is not on the command line. The overrides
// are shared by the whole process, so they are cleared before the run, lest an earlier one leak
// in, and again afterwards for whoever comes next.
Reference reference(int width, int height, std::int64_t frames, std::uint32_t seed,
                    std::optional<std::int64_t> animationType = std::nullopt,
                    std::optional<std::int64_t> barCount = std::nullopt,
                    std::optional<std::int64_t> colorScheme = std::nullopt, double scale = 1) {
  testing::LogCapture quiet;
  ScreenSaverDefaults::clearOverrides();
  Options options;
  options.seed = seed;
  options.animationType = animationType;
  options.barCount = barCount;
  options.colorSchemeType = colorScheme;
  // The options go in before the view is made, because its construction already reports a bar
  // count.
  applyOptions(options);
  auto view = ScreenSaverView::make<QuorvaneView>(NSMakeRect(0, 0, width, height), false, scale);
  Reference result;
  view->viewDidMoveToWindow();
  view->startAnimation();
  for (std::int64_t i = 0; i < frames; i++) {
    // Advance first, then draw: frame 0 is the picture after one animation step. Each frame must
    // cause a redraw, even one that paints nothing, and fills and pixels are both copied before
    // the next step draws over them.
    view->animateOneFrame();
    EXPECT_TRUE(view->displayIfNeeded());
    result.fills.push_back(view->graphicsContext().fills());
    result.frames.push_back(pixelsOf(view->graphicsContext().surface()));
  }
  view->stopAnimation();
  ScreenSaverDefaults::clearOverrides();
  return result;
}

// cairo reports a failed load through the surface's status and never returns null, so the surface
// can be queried and destroyed either way. After a failure the result is empty, which also makes
// the caller's comparison fail.
Pixels readPng(const fs::path& path, int* width = nullptr, int* height = nullptr) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
  EXPECT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS) << path;
  if (width) *width = cairo_image_surface_get_width(surface);
  if (height) *height = cairo_image_surface_get_height(surface);
  Pixels pixels =
      cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS ? pixelsOf(surface) : Pixels{};
  cairo_surface_destroy(surface);
  return pixels;
}

// A minimal reader of exactly the trace's shape; fails the test on anything else.
class TraceReader {
 public:
  // Keeps a view of the line, not a copy, so the text must outlive the reader.
  explicit TraceReader(std::string_view line) : s_(line) {}
  // Walks the line strictly from left to right and succeeds only if nothing is left over. `fills`
  // must come in empty, because its emptiness decides whether a comma is due before the next fill.
  // For {"frame":39,"fills":[]} the loop body never runs and the result is frame 39 with no fills.
  // A line cut short ends in a failed expect, not in an endless loop.
  bool read(std::int64_t& frame, std::vector<Fill>& fills) {
    if (!expect("{\"frame\":") || !integer(frame) || !expect(",\"fills\":[")) return false;
    while (peek() != ']') {
      if (!fills.empty() && !expect(",")) return false;
      Fill fill;
      if (!expect("{\"x\":") || !number(fill.rect.origin.x) || !expect(",\"y\":") ||
          !number(fill.rect.origin.y) || !expect(",\"w\":") || !number(fill.rect.size.width) ||
          !expect(",\"h\":") || !number(fill.rect.size.height)) {
        return false;
      }
      // The key tells which colour model the four numbers belong to. A failed expect consumes
      // nothing, so the second key can be tried at the same place.
      if (expect(",\"rgba\":[")) {
        fill.color.model = DeviceColor::Model::RGB;
      } else if (expect(",\"hsba\":[")) {
        fill.color.model = DeviceColor::Model::HSB;
      } else {
        return false;
      }
      for (std::size_t i = 0; i < 4; i++) {
        if ((i > 0 && !expect(",")) || !number(fill.color.components[i])) return false;
      }
      if (!expect("]}")) return false;
      fills.push_back(fill);
    }
    return expect("]}") && pos_ == s_.size();
  }

 private:
  // Gives a NUL at the end of the text, which matches no token the reader looks for.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  // Moves on only when the text matches. pos_ never passes the end of the line, so substr cannot
  // throw.
  bool expect(std::string_view text) {
    if (s_.substr(pos_, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }
  template <class T>
  bool parse(T& value) {
    // from_chars ignores the locale and rounds to the nearest double, so a number printed with
    // enough digits comes back bit for bit. The position then moves to the first character it did
    // not use.
    const auto [ptr, ec] = std::from_chars(s_.data() + pos_, s_.data() + s_.size(), value);
    if (ec != std::errc()) return false;
    pos_ = static_cast<std::size_t>(ptr - s_.data());
    return true;
  }
  bool integer(std::int64_t& value) { return parse(value); }
  bool number(double& value) { return parse(value); }
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Runs the real binary inside a temporary directory of the test's own, so that relative names land
// there and entries() sees whatever was made. start() forks and returns at once, finish() waits
// and gathers the result, and run() does both. The two streams go to files with fixed names, so
// one started process must be finished before the next is started.
class RenderCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvane-render-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts `quorvane ARGS...` in the test's directory, its output going to files there;
  // `inChild` runs just before the program, to set limits or standard output.
  pid_t start(const std::vector<std::string>& args, const std::function<void()>& inChild = {}) {
    const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      // Each failure on the child's side ends in 127, a status no test expects. _exit is used
      // because this is a copy of the test process, whose exit handlers and buffered output must
      // not run a second time.
      if (chdir(dir_.c_str()) != 0) _exit(127);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
      // A HiDPI desktop's scale must not reach the pictures the tests compare.
      unsetenv("QUORVANE_SCALE");
      unsetenv("GDK_SCALE");
      // Called after the redirection and after the scale variables are cleared, so a test can
      // replace standard output or set those variables itself. Limits set here, and signals set to
      // their default, carry over into the program through execv.
      if (inChild) inChild();
      // execv wants pointers to non-const characters but does not write through them. The strings
      // belong to `args`, which lives until the program is replaced.
      std::vector<char*> argv{const_cast<char*>(QUORVANE_BINARY)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(QUORVANE_BINARY, argv.data());
      _exit(127);
    }
    return pid;
  }

  // Gives -1 as the status of a process killed by a signal and, if asked, the signal's number,
  // which is 0 after a normal exit. The two stream files are removed once read, so that a later
  // entries() shows only what the program itself left.
  RunResult finish(pid_t pid, int* signal = nullptr) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    RunResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (signal) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    result.out = readFile(out);
    result.err = readFile(err);
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  RunResult run(const std::vector<std::string>& args) { return finish(start(args)); }

  // Paths relative to dir_, with directories and the contents of subdirectories included, sorted
  // because iteration order is not fixed. While a process is running the list also holds .stdout
  // and .stderr.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      names.push_back(entry.path().lexically_relative(dir_).string());  // links unresolved
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(RenderCommandTest, WritesTheLastFrameAndATraceOfEveryFill) {
  const RunResult r = run({"render", "--size", "64x48", "--frames", "5", "--seed", "7", "--output",
                           "f.png", "--trace", "t.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote f.png"), std::string::npos) << r.out;
  // The diagnostic lines stay off standard error without --verbose.
  EXPECT_EQ(r.err.find("seed: 7"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("initWithFrame"), std::string::npos) << r.err;
  EXPECT_EQ(entries(), (std::vector<std::string>{"f.png", "t.jsonl"}));

  // The same size, frame count and seed driven in this process. A name without %d keeps a single
  // picture, so of frames 0 to 4 the PNG must equal frame 4, whereas the trace has a line for each
  // of the five.
  const Reference expected = reference(64, 48, 5, 7);
  int width = 0, height = 0;
  EXPECT_EQ(readPng(dir_ / "f.png", &width, &height), expected.frames.back());
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);

  const auto trace = lines(readFile(dir_ / "t.jsonl"));
  ASSERT_EQ(trace.size(), 5u);
  for (std::size_t i = 0; i < trace.size(); i++) {
    std::int64_t frame = -1;
    std::vector<Fill> fills;
    ASSERT_TRUE(TraceReader(trace[i]).read(frame, fills)) << trace[i];
    EXPECT_EQ(frame, static_cast<std::int64_t>(i));
    // Every number reads back to the very double the view passed.
    EXPECT_EQ(fills, expected.fills[i]) << trace[i];
  }
}

// --verbose puts the diagnostic lines on standard error.
TEST_F(RenderCommandTest, VerboseShowsTheDiagnosticLines) {
  const RunResult r = run({"render", "--size", "64x48", "--frames", "1", "--seed", "7", "--verbose",
                           "--output", "f.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* line : {"seed: 7\n", "initWithFrame barCount: 7\n", "drawRect z: 7\n"}) {
    EXPECT_NE(r.err.find(line), std::string::npos) << line << r.err;
  }
}

TEST_F(RenderCommandTest, TheSameSeedGivesTheSameTraceAndPicture) {
  // The list ends in --trace, so the first thing the lambda appends is that option's value.
  const std::vector<std::string> args = {"render", "--size", "80x60",   "--frames", "40",
                                         "--seed", "12345",  "--quiet", "--trace"};
  auto withOutput = [&](const char* trace, const char* png) {
    auto a = args;
    a.push_back(trace);
    a.insert(a.end(), {"--output", png});
    return a;
  };
  ASSERT_EQ(run(withOutput("a.jsonl", "a.png")).status, 0);
  ASSERT_EQ(run(withOutput("b.jsonl", "b.png")).status, 0);
  // Whole files are compared, not just decoded pixels, so anything that varied between runs, such
  // as a time stamp in the PNG, would show here.
  EXPECT_EQ(readFile(dir_ / "a.jsonl"), readFile(dir_ / "b.jsonl"));
  EXPECT_EQ(readFile(dir_ / "a.png"), readFile(dir_ / "b.png"));
  auto other = withOutput("c.jsonl", "c.png");
  // Element 6 is the value after --seed; inserting an argument before it would make this change
  // something else.
  other[6] = "54321";
  ASSERT_EQ(run(other).status, 0);
  EXPECT_NE(readFile(dir_ / "a.jsonl"), readFile(dir_ / "c.jsonl"));
}

TEST_F(RenderCommandTest, RedrawsThatPaintNothingAreTracedToo) {
  // Grow finishes in a few frames on 64 units, then holds for 100 redraws.
  const RunResult r =
      run({"render", "--size", "64x48", "--frames", "40", "--seed", "3", "--animation-type", "grow",
           "--trace", "-", "--quiet", "--output", "g.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto trace = lines(r.out);
  // One line per redraw, whether or not it painted: 40 frames give 40 lines, and the last, frame
  // 39, falls within the hold and has an empty list.
  ASSERT_EQ(trace.size(), 40u);
  EXPECT_EQ(trace.back(), "{\"frame\":39,\"fills\":[]}");
  // The trace has taken standard output, so the summary moves to standard error and cannot mix
  // with the JSON lines.
  EXPECT_NE(r.err.find("wrote g.png"), std::string::npos) << r.err;
}

TEST_F(RenderCommandTest, APatternWritesOnePngPerFrame) {
  // The directory has to exist beforehand: a pattern pointing into one that does not is refused,
  // as a later test shows.
  fs::create_directory(dir_ / "frames");
  const RunResult r = run({"render", "--size", "64x48", "--frames", "3", "--seed", "7", "--quiet",
                           "--output", "frames/f%02d.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(), (std::vector<std::string>{"frames", "frames/f00.png", "frames/f01.png",
                                                 "frames/f02.png"}));
  const Reference expected = reference(64, 48, 3, 7);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(readPng(dir_ / "frames" / ("f0" + std::to_string(i) + ".png")),
              expected.frames[static_cast<std::size_t>(i)])
        << i;
  }
}

// Plays a GIF back: the picture on screen from each image's start, in hundredths of a second.
std::vector<std::pair<std::int64_t, Pixels>> playGif(const fs::path& path, int* loops) {
  // The result has one entry per image plus a closing one, so its size is the image count plus 1.
  // A file that cannot be opened fails the test and gives an empty list.
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  EXPECT_TRUE(gif) << GifErrorString(error);
  if (!gif) return {};
  EXPECT_EQ(DGifSlurp(gif), GIF_OK);
  *loops = -1;
  std::vector<std::pair<std::int64_t, Pixels>> shown;
  // One canvas serves all the images: each one paints only its own rectangle over what the earlier
  // ones left, as a viewer does.
  Pixels canvas(static_cast<std::size_t>(gif->SWidth * gif->SHeight), 0);
  std::int64_t time = 0;
  for (int i = 0; i < gif->ImageCount; i++) {
    const SavedImage& image = gif->SavedImages[i];
    for (int e = 0; e < image.ExtensionBlockCount; e++) {
      const ExtensionBlock& block = image.ExtensionBlocks[e];
      // The loop count sits in the block after the NETSCAPE2.0 marker, low byte first from its
      // second byte. Bytes 1, 0, 0 therefore give 0, which means repeat forever; `loops` stays at
      // -1 when there is no such block.
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && e + 1 < image.ExtensionBlockCount) {
        const ExtensionBlock& data = image.ExtensionBlocks[e + 1];
        *loops = data.Bytes[1] | (data.Bytes[2] << 8);
      }
    }
    GraphicsControlBlock control{};
    EXPECT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
    // Images must stay in place when the next one comes, because the canvas here is never
    // restored. Any other disposal mode would make this playback differ from a real viewer's.
    EXPECT_EQ(control.DisposalMode, DISPOSE_DO_NOT);
    // An image's own colour table takes precedence over the one shared by the file.
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; y++) {
      for (int x = 0; x < d.Width; x++) {
        const int index = image.RasterBits[y * d.Width + x];
        // A transparent pixel means "as before", so the canvas keeps its colour. When the image
        // has no transparent colour the field is -1, which no index equals.
        if (index == control.TransparentColor) continue;
        const GifColorType c = map->Colors[index];
        canvas[static_cast<std::size_t>((d.Top + y) * gif->SWidth + d.Left + x)] =
            static_cast<std::uint32_t>(c.Red << 16 | c.Green << 8 | c.Blue);
      }
    }
    // The picture is recorded with its start time before the delay is added, since the delay is
    // how long this picture stays.
    shown.emplace_back(time, canvas);
    time += control.DelayTime;
  }
  // An empty picture marks when the last image stops showing, so that the total length can be
  // checked too.
  shown.emplace_back(time, Pixels{});  // the end
  DGifCloseFile(gif, &error);
  return shown;
}

// The animation must show reference frame n from the moment frame n starts.
template <class Start>
void expectShowsEveryFrame(const std::vector<std::pair<std::int64_t, Pixels>>& shown,
                           const Reference& expected, Start start) {
  ASSERT_FALSE(shown.empty());
  // The closing entry must fall where one more frame would have started; otherwise the last frame
  // is shown for too short or too long a time.
  EXPECT_EQ(shown.back().first, start(static_cast<std::int64_t>(expected.frames.size())));
  for (std::size_t n = 0; n < expected.frames.size(); n++) {
    const std::int64_t t = start(static_cast<std::int64_t>(n));
    // Finds the last picture that starts at or before t, never going on to the closing entry. If
    // frame 2 repeats frame 1 and the pictures start at 0, 3 and 10, then at t = 6 the search
    // stops at the one from 3, so held frames are checked against the picture that still stands.
    std::size_t j = 0;
    while (j + 2 < shown.size() && shown[j + 1].first <= t) j++;
    EXPECT_EQ(shown[j].second, expected.frames[n]) << "frame " << n;
  }
}

TEST(FrameTimesTest, FramesStartOnTheGridOfTheViewsInterval) {
  // At 1/30 s: the times the animations have always had, to the last frame WebP can hold.
  const FrameTimes thirty(1.0 / 30);
  for (std::int64_t n = 0; n < 3000; n++) {
    // Centiseconds are rounded down from the frame's place on the grid: 0, 3, 6, 10. The delays
    // run 3, 3, 4 and the total never drifts, as it would if one rounded delay were repeated.
    ASSERT_EQ(thirty.centiseconds(n), n * 10 / 3) << n;
    // Milliseconds are rounded to the nearest: 33, 67, 100.
    ASSERT_EQ(thirty.milliseconds(n), (n * 100 + 1) / 3) << n;
  }
  // The last frame whose start fits in a signed 32-bit number: frame 64424509 starts at 2147483633
  // ms, and the next one would start at 2147483667, above 2147483647.
  EXPECT_EQ(thirty.maxFramesIn32BitMilliseconds(), 64424509);
  // A frame number so large that multiplying it by 100 would overflow 64 bits, while multiplying
  // it by 10 does not.
  EXPECT_EQ(thirty.centiseconds(std::int64_t{3} << 56), (std::int64_t{1} << 56) * 10);
  struct Case {
    double interval;
    std::int64_t frame, centiseconds, milliseconds;
  } cases[] = {
      {1.0 / 20, 7, 35, 350}, {1.0 / 60, 7, 11, 117},  {1.0 / 24, 5, 20, 208},
      {0.04, 3, 12, 120},     {2.5, 3, 750, 7500},     {NAN, 3, 10, 100},
      {0, 3, 10, 100},        {-1.0 / 60, 3, 10, 100}, {INFINITY, 3, 10, 100},
  };
  // Frame 7 at 1/60 s lies at 116.67 ms, hence 11 centiseconds rounded down and 117 milliseconds
  // rounded to the nearest. An interval that is zero, negative, infinite or not a number falls
  // back to 1/30 s, which puts frame 3 at 10 and 100.
  for (const auto& c : cases) {
    const FrameTimes times(c.interval);
    EXPECT_EQ(times.centiseconds(c.frame), c.centiseconds) << c.interval;
    EXPECT_EQ(times.milliseconds(c.frame), c.milliseconds) << c.interval;
  }
}

TEST_F(RenderCommandTest, AnAnimationPlaysAtTheIntervalItIsGiven) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
  std::string error;
  // Declared before the writer that is given it, so it is destroyed after the writer.
  EncodePipeline here(1, 1, nullptr);
  auto writer = makeGifWriter(OutputFile::create((dir_ / "a.gif").string(), &error), 8, 8,
                              FrameTimes(1.0 / 20), here, &error);
  ASSERT_TRUE(writer) << error;
  for (const double grey : {0.0, 0.5, 1.0}) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, grey, grey, grey);
    cairo_paint(cr);
    cairo_destroy(cr);
    // The rectangles tell the writer what has changed since the frame before. Here it is the whole
    // picture, as each grey covers all 8 by 8 pixels.
    const PixelRect all{0, 0, 8, 8};
    ASSERT_TRUE(writer->addFrame(surface, {&all, 1}));
  }
  ASSERT_TRUE(writer->finish(&error)) << error;
  cairo_surface_destroy(surface);
  int loops = 0;
  const auto shown = playGif(dir_ / "a.gif", &loops);
  std::vector<std::int64_t> starts;
  for (const auto& [start, pixels] : shown) starts.push_back(start);
  // At 20 frames a second a frame lasts 5 hundredths. Three frames start at 0, 5 and 10, and the
  // 15 is the end of the last one.
  EXPECT_EQ(starts, (std::vector<std::int64_t>{0, 5, 10, 15}));
}

TEST(MemoryBudgetTest, SizesAreCountedWithoutOverflow) {
  using Format = OutputFormat;
  // One pixel shows the formula bare: 5 bytes a pixel for PNG on top of a fixed 16 MiB. WebP
  // counts 31 bytes a pixel, so its largest picture here comes to about 33 GB.
  EXPECT_EQ(bytesNeeded(Format::Png, {1, 1}), 5u + (16u << 20));
  EXPECT_EQ(bytesNeeded(Format::Webp, {32767, 32767}), 32767ull * 32767 * 31 + (16u << 20));
  EXPECT_GT(*bytesNeeded(Format::Gif, {32767, 32767}), 15'000'000'000ull);
  // The pixel count alone, about 4.6e18, still fits in 64 bits, but times 31 it does not. The
  // answer is then no value rather than a small number left by wrapping round.
  EXPECT_FALSE(bytesNeeded(Format::Webp, {INT32_MAX, INT32_MAX}));
  EXPECT_GT(bytesAvailable(), 0u);
  EXPECT_EQ(humanBytes(999), "999 bytes");
  // Units are decimal: 1.6 GB is 1,600,000,000 bytes.
  EXPECT_EQ(humanBytes(1'600'000'000), "1.6 GB");
}

TEST_F(RenderCommandTest, AContainersMemoryLimitCountsAsWellAsTheSystems) {
  // Lays out an imitation of the control group files under dir_, each value followed by a newline.
  const auto write = [&](const std::string& name, const std::string& text) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << text << "\n";
  };
  // The two layouts side by side: groups from a "0::" line lie straight under the root with
  // memory.max and memory.current, while those from a line naming the memory controller lie under
  // memory/ with files of other names.
  write("a/b/memory.max", "1000000");
  write("a/b/memory.current", "400000");
  write("a/memory.max", "max");
  write("memory/x/memory.limit_in_bytes", "9223372036854771712");
  write("memory/x/memory.usage_in_bytes", "4096");
  write("memory/y/memory.limit_in_bytes", "300000");
  write("memory/y/memory.usage_in_bytes", "500000");
  const std::string root = dir_.string();
  const std::uint64_t none = UINT64_MAX;
  // The room is the limit less the use: 1000000 - 400000 = 600000 for /a/b. "max", or a group
  // without these files, sets no bound. Group y uses more than its limit and gets 0, not a wrapped
  // number. "cpu,memory" counts as a memory line, name=systemd does not, and where both layouts
  // apply the smaller room wins.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"0::/a/b\n", 600000},
      {"0::/a\n", none},
      {"0::/\n", none},
      {"0::/elsewhere\n", none},
      {"9:name=systemd:/\n4:memory:/x\n0::/\n", 9223372036854767616u},
      {"4:cpu,memory:/y\n", 0},
      {"4:memory:/x\n0::/a/b\n", 600000},
      {"", none},
  };
  for (const auto& [cgroups, room] : cases) {
    EXPECT_EQ(roomInControlGroups(cgroups, root), room) << cgroups;
  }
  // A tighter limit higher up holds too.
  write("a/memory.max", "500000");
  write("a/memory.current", "450000");
  // The parent now leaves 500000 - 450000 = 50000, less than the 600000 of the group itself, so
  // the walk must go on up from the group and keep the smallest.
  EXPECT_EQ(roomInControlGroups("0::/a/b\n", root), 50000u);
}

TEST_F(RenderCommandTest, AGifPlaysEveryFrameAt30FramesASecondForever) {
  const RunResult r = run({"render", "--size", "64x48", "--frames", "45", "--seed", "11", "--quiet",
                           "--output", "a.gif"});
  ASSERT_EQ(r.status, 0) << r.err;
  int loops = 0;
  const auto shown = playGif(dir_ / "a.gif", &loops);
  // A loop count of 0 repeats forever; a file without the extension would give -1.
  EXPECT_EQ(loops, 0);
  EXPECT_EQ(shown.size(), 46u);  // sliding bars change every frame
  expectShowsEveryFrame(shown, reference(64, 48, 45, 11),
                        [](std::int64_t n) { return FrameTimes(1.0 / 30).centiseconds(n); });
}

TEST_F(RenderCommandTest, AGifShowsAHeldPictureAsOneLongFrame) {
  const RunResult r = run({"render", "--size", "64x48", "--frames", "120", "--seed", "5", "--quiet",
                           "--animation-type", "grow", "--output", "g.gif"});
  ASSERT_EQ(r.status, 0) << r.err;
  int loops = 0;
  const auto shown = playGif(dir_ / "g.gif", &loops);
  // 120 frames in fewer than 40 entries: frames equal to the one before add to its delay instead
  // of becoming images of their own.
  EXPECT_LT(shown.size(), 40u);
  // Type 0 here has to be the number that the word "grow" stands for on the command line.
  expectShowsEveryFrame(shown, reference(64, 48, 120, 5, 0),
                        [](std::int64_t n) { return FrameTimes(1.0 / 30).centiseconds(n); });
}

TEST_F(RenderCommandTest, AGifFrameOfMoreThan256ColoursTakesTheNearestOfTheCommonest) {
  // 300 random hues, with antialiased edges between them: far more colours than a GIF frame holds.
  const RunResult r =
      run({"render", "--size", "2400x4", "--frames", "2", "--seed", "2", "--quiet", "--bar-count",
           "300", "--color-scheme", "random", "--output", "many.gif"});
  ASSERT_EQ(r.status, 0) << r.err;
  int loops = 0;
  const auto shown = playGif(dir_ / "many.gif", &loops);
  const Reference expected = reference(2400, 4, 2, 2, std::nullopt, 300, 4);
  // Two images and the closing entry.
  ASSERT_EQ(shown.size(), 3u);
  for (std::size_t n = 0; n < 2; n++) {
    const Pixels& got = shown[n].second;
    const Pixels& want = expected.frames[n];
    ASSERT_EQ(got.size(), want.size());
    // Makes sure the picture really has more colours than a GIF palette can hold; with fewer, the
    // test would pass without exercising the reduction.
    EXPECT_GT(std::set<std::uint32_t>(want.begin(), want.end()).size(), 256u);
    std::size_t same = 0;
    // Adds 1 for each pixel that came through exactly. Of the 2400 x 4 = 9600 pixels more than
    // 7680 must; the rest may have been given another colour of the palette.
    for (std::size_t i = 0; i < got.size(); i++) same += got[i] == want[i];
    EXPECT_GT(same, got.size() * 8 / 10) << "frame " << n;
  }
}

TEST_F(RenderCommandTest, AWebpPlaysEveryFrameLosslesslyForever) {
  const RunResult r = run({"render", "--size", "64x48", "--frames", "30", "--seed", "9", "--quiet",
                           "--animation-type", "slide-up", "--output", "a.webp"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = readFile(dir_ / "a.webp");
  // The decoder reads straight from `bytes`, which therefore has to stay unchanged until the
  // decoder is deleted.
  WebPData data{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  ASSERT_TRUE(WebPAnimDecoderOptionsInit(&options));
  options.color_mode = MODE_RGBA;
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
  ASSERT_TRUE(decoder);
  WebPAnimInfo info;
  ASSERT_TRUE(WebPAnimDecoderGetInfo(decoder, &info));
  EXPECT_EQ(info.canvas_width, 64u);
  EXPECT_EQ(info.canvas_height, 48u);
  // As in a GIF, a loop count of 0 means forever.
  EXPECT_EQ(info.loop_count, 0u);
  EXPECT_EQ(info.frame_count, 30u);
  std::vector<std::pair<std::int64_t, Pixels>> shown;
  std::int64_t start = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    std::uint8_t* rgba = nullptr;
    int end = 0;
    // The decoder hands out a buffer of its own that the next call reuses, so the pixels are
    // copied. The time it gives is the end of the frame, so each frame's start is the end of the
    // one before.
    ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &rgba, &end));
    Pixels pixels;
    for (std::size_t i = 0; i < 64 * 48; i++) {
      pixels.push_back(
          static_cast<std::uint32_t>(rgba[4 * i] << 16 | rgba[4 * i + 1] << 8 | rgba[4 * i + 2]));
      // The pictures are opaque throughout; a pixel left transparent would not show in the RGB
      // comparison.
      EXPECT_EQ(rgba[4 * i + 3], 255);
    }
    shown.emplace_back(start, std::move(pixels));
    start = end;
  }
  shown.emplace_back(start, Pixels{});
  WebPAnimDecoderDelete(decoder);
  // Lossless, so the match must be exact, and timed in milliseconds rather than in a GIF's
  // hundredths. Animation type 2 here has to be what "slide-up" selects.
  expectShowsEveryFrame(shown, reference(64, 48, 30, 9, 2),
                        [](std::int64_t n) { return FrameTimes(1.0 / 30).milliseconds(n); });
}

// The frames encoded apart on several threads make the very file libwebp's animation encoder
// makes of the same pictures on one thread, at the settings the render uses.
std::string webpOfTheAnimationEncoder(const Reference& frames, int width, int height) {
  WebPAnimEncoderOptions options;
  WebPConfig config;
  // The init calls fill in the library's defaults; only the settings below depart from them. Since
  // whole files are compared, a change to any of these on the render's side has to be repeated
  // here.
  EXPECT_TRUE(WebPAnimEncoderOptionsInit(&options) && WebPConfigInit(&config));
  options.anim_params.loop_count = 0;
  options.anim_params.bgcolor = 0xFF000000;
  config.lossless = 1;
  config.method = 1;
  config.quality = 25;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
  const FrameTimes times(1.0 / 30);
  std::int64_t n = 0;
  for (const Pixels& pixels : frames.frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Must be set before the allocation, which chooses the kind of buffer by it. Without it there
    // would be no argb plane to write into.
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    EXPECT_TRUE(WebPPictureAlloc(&picture));
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        // The stride counts pixels, not bytes, and may be larger than the width. The top byte
        // makes each pixel opaque, as pixelsOf() has cleared it.
        picture.argb[y * picture.argb_stride + x] =
            0xFF000000u | pixels[static_cast<std::size_t>(y * width + x)];
      }
    }
    // The time passed is when the frame starts.
    EXPECT_TRUE(
        WebPAnimEncoderAdd(encoder, &picture, static_cast<int>(times.milliseconds(n++)), &config));
    WebPPictureFree(&picture);
  }
  // A null picture closes the animation. The encoder takes each duration from the next time stamp,
  // so the last frame gets its length from this one: n is now the number of frames.
  EXPECT_TRUE(
      WebPAnimEncoderAdd(encoder, nullptr, static_cast<int>(times.milliseconds(n)), nullptr));
  WebPData data;
  WebPDataInit(&data);
  EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
  // Copied out before the library's buffer is released.
  std::string bytes(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return bytes;
}

TEST_F(RenderCommandTest, AWebpIsTheFileOfLibwebpsOneThreadAnimationEncoder) {
  // Three kinds of content: one where the picture keeps changing, one that comes to rest so that
  // repeated frames have to be merged as the library merges them, and a wide, low one with many
  // colours.
  struct Case {
    int width, height, frames;
    std::uint32_t seed;
    std::optional<std::int64_t> animationType, barCount, colorScheme;
  } cases[] = {
      {96, 64, 30, 4, std::nullopt, std::nullopt, std::nullopt},  // slides across
      {75, 41, 90, 6, 0, 3, std::nullopt},                        // grows, then holds
      {600, 8, 3, 2, std::nullopt, 300, 4},                       // many colours
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render",
                                     "--size",
                                     std::to_string(c.width) + "x" + std::to_string(c.height),
                                     "--frames",
                                     std::to_string(c.frames),
                                     "--seed",
                                     std::to_string(c.seed),
                                     "--quiet",
                                     "--jobs",
                                     "3",
                                     "--output",
                                     "a.webp"};
    // The number is passed as text, which the option takes as well as a word like "grow"; the same
    // number then goes to reference().
    if (c.animationType)
      args.insert(args.end(), {"--animation-type", std::to_string(*c.animationType)});
    if (c.barCount) args.insert(args.end(), {"--bar-count", std::to_string(*c.barCount)});
    if (c.colorScheme) args.insert(args.end(), {"--color-scheme", std::to_string(*c.colorScheme)});
    const RunResult r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Reference frames =
        reference(c.width, c.height, c.frames, c.seed, c.animationType, c.barCount, c.colorScheme);
    EXPECT_EQ(readFile(dir_ / "a.webp"), webpOfTheAnimationEncoder(frames, c.width, c.height))
        << c.width << "x" << c.height;
  }
}

// --size is in points: at --scale 2 the trace is the one of scale 1 and the picture has twice
// the pixels each way. QUORVANE_SCALE gives a scale too, and an animation follows the pixels.
TEST_F(RenderCommandTest, AScaleMultipliesThePixelsAndKeepsTheTrace) {
  const std::vector<std::string> common = {"render", "--size", "64x48", "--frames",
                                           "5",      "--seed", "7"};
  // Puts the shared arguments in front, so that each call names only what is special to it.
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };
  ASSERT_EQ(run(with({"--quiet", "--output", "one.png", "--trace", "one.jsonl"})).status, 0);
  const RunResult r =
      run(with({"--quiet", "--scale", "2", "--output", "two.png", "--trace", "two.jsonl"}));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("5 frames of 128x96 at scale 2 (--scale)"), std::string::npos) << r.out;
  // The trace is in points, so it must not change by a single byte with the scale. Only the pixels
  // do: 64x48 at scale 2 gives 128x96.
  EXPECT_EQ(readFile(dir_ / "two.jsonl"), readFile(dir_ / "one.jsonl"));
  int width = 0, height = 0;
  EXPECT_EQ(readPng(dir_ / "two.png", &width, &height),
            reference(64, 48, 5, 7, std::nullopt, std::nullopt, std::nullopt, 2).frames.back());
  EXPECT_EQ(width, 128);
  EXPECT_EQ(height, 96);

  // Both variables are set and the program's own wins: the expected pictures are made at scale
  // 1.5, not 2. They can be set here because start() clears the inherited values before it calls
  // this function.
  const RunResult gif = finish(start(with({"--quiet", "--output", "a.gif"}), [] {
    setenv("GDK_SCALE", "2", 1);
    setenv("QUORVANE_SCALE", "1.5", 1);
  }));
  ASSERT_EQ(gif.status, 0) << gif.err;
  int loops = 0;
  const auto shown = playGif(dir_ / "a.gif", &loops);
  expectShowsEveryFrame(shown,
                        reference(64, 48, 5, 7, std::nullopt, std::nullopt, std::nullopt, 1.5),
                        [](std::int64_t n) { return FrameTimes(1.0 / 30).centiseconds(n); });

  // A scale that is no number is reported and passed over; the run goes on and draws at scale 1,
  // as the size read back below shows.
  const RunResult junk =
      finish(start(with({"--output", "j.png"}), [] { setenv("GDK_SCALE", "two", 1); }));
  ASSERT_EQ(junk.status, 0) << junk.err;
  EXPECT_NE(junk.err.find("quorvane: ignoring GDK_SCALE 'two': not a number above 0"),
            std::string::npos)
      << junk.err;
  readPng(dir_ / "j.png", &width, &height);
  EXPECT_EQ(width, 64);
  EXPECT_EQ(height, 48);
}

TEST_F(RenderCommandTest, WithoutOutputItWritesQuorvanePngHereAndSaysSo) {
  // With neither an output name nor a seed given, the summary is the place that tells which of
  // each was used.
  const RunResult r = run({"render", "--size", "32x24", "--frames", "2", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote quorvane.png (no --output given)"), std::string::npos) << r.out;
  // --quiet keeps the log's "seed: N" off standard error; the summary still names the seed.
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(", seed "), std::string::npos) << r.out;
  EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.png"});
}

// Names come from the command line; the summary shows their control bytes escaped, as every
// other line does, so that a name cannot drive the terminal.
TEST_F(RenderCommandTest, TheSummaryEscapesControlBytesInTheNames) {
  // In these literals the hex escapes end at the '[' and the '.', which are not hex digits.
  const RunResult r = run({"render", "--size", "16x12", "--frames", "1", "--quiet", "--output",
                           "a\x1b[31m.png", "--trace", "t\x07.jsonl"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("quorvane render: wrote a\\x1b[31m.png (1 frames of 16x12"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("quorvane render: wrote the trace t\\x07.jsonl (1 redraws)"),
            std::string::npos)
      << r.out;
  // Escaping is for display only: the names on disk keep their raw bytes.
  EXPECT_EQ(entries(), (std::vector<std::string>{"a\x1b[31m.png", "t\x07.jsonl"}));
}

// Found before the first frame is drawn: --verbose shows no drawing.
TEST_F(RenderCommandTest, AnUnwritableOutputFailsWithStatusOneAndLeavesNoFile) {
  { std::ofstream(dir_ / "plain") << "x"; }
  fs::create_directory(dir_ / "taken.gif");
  // Three obstacles: a parent directory that does not exist, a plain file where a directory is
  // needed, and a directory bearing the output's own name. The first two are tried with a sequence
  // as well.
  for (const std::string output :
       {"missing/a.png", "plain/a.gif", "missing/f%d.png", "plain/f%d.png", "taken.gif"}) {
    const RunResult r =
        run({"render", "--size", "32x24", "--frames", "3", "--verbose", "--output", output});
    EXPECT_EQ(r.status, 1) << output;
    EXPECT_EQ(r.err.find("drawRect"), std::string::npos) << r.err;
    const auto errors = lines(r.err);
    ASSERT_FALSE(errors.empty()) << output;
    // A pattern is compared only up to its percent sign, since the message may name a frame's file
    // instead: for missing/f%d.png it must contain "missing/f". A name without one is compared
    // whole.
    EXPECT_NE(errors.back().find(output.substr(0, output.find('%'))), std::string::npos)
        << errors.back();
    EXPECT_EQ(errors.back().rfind("quorvane render: cannot write", 0), 0u) << errors.back();
  }
  // The picture could be written and only the trace cannot. The run still fails as a whole, and
  // the listing below shows that ok.png was not left behind.
  const RunResult r = run(
      {"render", "--frames", "1", "--quiet", "--trace", "missing/t.jsonl", "--output", "ok.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(entries(), (std::vector<std::string>{"plain", "taken.gif"}));
}

TEST_F(RenderCommandTest, EveryStoppingSignalRemovesTheUnfinishedFilesAndEndsByThatSignal) {
  // The first ones stop the loop, which says so; the faults and the abort end the process at
  // once, their handler removing the files first.
  const std::set<int> fatal = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE};
  for (const int sent : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ,
                         SIGVTALRM, SIGRTMIN, SIGABRT, SIGSEGV, SIGBUS, SIGFPE}) {
    // So many frames that the run cannot end by itself before the signal arrives.
    const pid_t pid = start({"render", "--size", "32x24", "--frames", "1000000000", "--quiet",
                             "--output", "long.png", "--trace", "long.jsonl"},
                            [] {
                              // An ignored signal stays ignored across execv, so if the test
                              // runner ignores either of these, the program would never be ended
                              // by it.
                              signal(SIGPIPE, SIG_DFL);
                              signal(SIGXFSZ, SIG_DFL);
                              // Keeps the faults from leaving a core file in the directory, where
                              // it would count as something left behind.
                              const rlimit noCore{0, 0};
                              setrlimit(RLIMIT_CORE, &noCore);
                            });
    // The output is opened before the first frame; wait until it exists.
    bool opened = false;
    // Waits up to about ten seconds, 1000 rounds of 10 ms. The unfinished picture goes by a hidden
    // name that starts with ".long.png.".
    for (int i = 0; i < 1000 && !opened; i++) {
      for (const auto& name : entries()) opened = opened || name.rfind(".long.png.", 0) == 0;
      if (!opened) usleep(10000);
    }
    EXPECT_TRUE(opened) << strsignal(sent);
    kill(pid, sent);
    int signal = 0;
    const RunResult r = finish(pid, &signal);
    // finish() has already removed the two stream files, so whatever is listed here was left by
    // the render.
    EXPECT_TRUE(entries().empty()) << strsignal(sent);
#if defined(__SANITIZE_ADDRESS__) || QUORVANE_HAS_ADDRESS_SANITIZER
    // The address sanitizer reports a fault itself and exits.
    if (sent != SIGABRT && fatal.count(sent)) continue;
#endif
    // The process must die of the signal itself, not exit with a status of its own, so that a
    // calling shell can tell it was stopped.
    EXPECT_EQ(signal, sent) << strsignal(sent) << ": " << r.err;
    if (!fatal.count(sent)) {
      EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    }
  }
}

TEST_F(RenderCommandTest, AClosedPipeOrAFileSizeLimitEndsByItsSignalAndLeavesNothing) {
  struct Case {
    const char* what;
    int signal;
    std::vector<std::string> args;
    std::function<void()> inChild;
  } cases[] = {
      {"a reader that went away",
       SIGPIPE,
       {"--trace", "-"},
       [] {
         // Standard output becomes a pipe whose reading end is closed at once, so the first write
         // to it raises SIGPIPE. start() had already sent standard output to a file; this takes
         // its place.
         int fds[2];
         if (pipe(fds) != 0 || dup2(fds[1], 1) < 0) _exit(127);
         close(fds[0]);
         close(fds[1]);
         signal(SIGPIPE, SIG_DFL);
       }},
      {"a file-size limit",
       SIGXFSZ,
       {"--trace", "big.jsonl"},
       [] {
         // 64 KiB a file: a trace of a million frames soon runs past that, and the kernel then
         // sends SIGXFSZ. Had the signal been ignored, the write would merely fail with an error.
         const rlimit small{64 << 10, 64 << 10}, noCore{0, 0};
         setrlimit(RLIMIT_FSIZE, &small);
         setrlimit(RLIMIT_CORE, &noCore);
         signal(SIGXFSZ, SIG_DFL);
       }},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"render",  "--size",  "64x48",    "--frames",
                                     "1000000", "--quiet", "--output", "unfinished.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    int signal = 0;
    const RunResult r = finish(start(args, c.inChild), &signal);
    EXPECT_EQ(signal, c.signal) << c.what << ": " << r.err;
    // The picture was unfinished when the signal came, so neither it nor the trace may remain.
    EXPECT_TRUE(entries().empty()) << c.what;
  }
}

// Frames encoded on several threads are written in the order they were drawn: the files are
// those of one thread, byte for byte.
TEST_F(RenderCommandTest, TheFilesAreTheSameWhateverTheNumberOfThreads) {
  struct Case {
    const char* output;
    std::vector<std::string> args;
  } cases[] = {
      {"f%03d.png", {"--size", "96x64", "--frames", "40"}},
      {"slide.gif", {"--size", "96x64", "--frames", "60"}},
      // Held pictures lengthen the frame before, whichever thread saw them unchanged.
      {"grow.gif", {"--size", "96x64", "--frames", "80", "--animation-type", "grow"}},
      {"many.gif",
       {"--size", "2400x4", "--frames", "4", "--bar-count", "300", "--color-scheme", "random"}},
      {"a.webp", {"--size", "96x64", "--frames", "30"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> contents;
    // The run on one thread comes first and is the yardstick for the other two. Each count gets a
    // directory of its own, so no run finds files of another in its way.
    for (const char* jobs : {"1", "4", "7"}) {
      const fs::path where = dir_ / (std::string("jobs") + jobs);
      fs::create_directories(where);
      std::vector<std::string> args = {"render", "--seed", "21",       "--quiet",
                                       "--jobs", jobs,     "--output", (where / c.output).string()};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult r = run(args);
      ASSERT_EQ(r.status, 0) << c.output << " --jobs " << jobs << ": " << r.err;
      std::string all;
      for (const auto& entry : fs::directory_iterator(where)) {
        all += entry.path().filename().string() + ":" + readFile(entry.path()) + "\n";
      }
      // Without this, runs that wrote nothing would count as equal.
      EXPECT_FALSE(all.empty());
      contents.push_back(all);
      fs::remove_all(where);
    }
    EXPECT_EQ(contents[1], contents[0]) << c.output << " --jobs 4";
    EXPECT_EQ(contents[2], contents[0]) << c.output << " --jobs 7";
  }
}

// A frame that cannot be written ends the run with one line naming its file, wherever it was
// encoded; the frames before it stay whole, none after it is written, no temporary file stays.
TEST_F(RenderCommandTest, AFrameThatCannotBeWrittenIsReportedOnceAndNoLaterOneIsWritten) {
  // A directory holds the name of frame 5, so the run starts normally and meets the obstacle only
  // when that frame is to be put in place. With four jobs, later frames may already be encoded by
  // then.
  fs::create_directory(dir_ / "f05.png");
  for (const char* jobs : {"1", "4"}) {
    const RunResult r = run({"render", "--size", "64x48", "--frames", "30", "--quiet", "--jobs",
                             jobs, "--output", "f%02d.png"});
    EXPECT_EQ(r.status, 1) << jobs;
    // Exactly one line, even if other threads have frames in hand when the failure is found.
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("quorvane render: cannot write 'f05.png': ", 0), 0u) << r.err;
    EXPECT_EQ(entries(), (std::vector<std::string>{"f00.png", "f01.png", "f02.png", "f03.png",
                                                   "f04.png", "f05.png"}))
        << jobs;
    // The five frames before the failure must decode in full. They are then removed, so that the
    // second round starts from the same directory as the first.
    for (int i = 0; i < 5; i++) {
      EXPECT_EQ(readPng(dir_ / ("f0" + std::to_string(i) + ".png")).size(), 64u * 48u);
      fs::remove(dir_ / ("f0" + std::to_string(i) + ".png"));
    }
  }
}

// With frames still being encoded on other threads, a signal stops the run at once: what was
// not written is dropped, the temporary files go, and the run ends by that signal.
TEST_F(RenderCommandTest, ASignalStopsTheThreadsAndLeavesOnlyWholeFrames) {
  for (const int sent : {SIGINT, SIGTERM}) {
    for (const char* output : {"f%05d.png", "long.gif"}) {
      const bool sequence = output[0] == 'f';
      const pid_t pid = start({"render", "--size", "320x200", "--frames", "1000000000", "--quiet",
                               "--jobs", "4", "--output", output});
      // Until some frames are written: a few PNGs, or a GIF's temporary file.
      bool going = false;
      for (int i = 0; i < 1000 && !going; i++) {
        const auto names = entries();
        // Five entries include .stdout and .stderr, so at least three come from the render itself.
        // For the GIF, the temporary file is enough to show that it is under way.
        going = sequence ? names.size() >= 5
                         : std::any_of(names.begin(), names.end(), [](const std::string& name) {
                             return name.rfind(".long.gif.", 0) == 0;
                           });
        if (!going) usleep(10000);
      }
      EXPECT_TRUE(going) << output;
      kill(pid, sent);
      int signal = 0;
      const RunResult r = finish(pid, &signal);
      EXPECT_EQ(signal, sent) << output << ": " << r.err;
      const auto names = entries();
      if (!sequence) {
        // A single animation is all or nothing, and a stopped one leaves nothing. The directory is
        // then already empty for the next round.
        EXPECT_TRUE(names.empty()) << output;
        continue;
      }
      // f00000.png ... each one whole, and as many as the message says.
      for (std::size_t i = 0; i < names.size(); i++) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "f%05zu.png", i);
        // The numbers are padded, so sorted order is frame order, and requiring the i-th name to
        // be frame i rules out gaps as well as leftover temporary files.
        ASSERT_EQ(names[i], expected);
        EXPECT_EQ(readPng(dir_ / names[i]).size(), 320u * 200u) << names[i];
      }
      // The number reported must be the number of files in the directory, not that of the frames
      // drawn or encoded, which may have been ahead when the signal came.
      EXPECT_NE(r.err.find("interrupted after " + std::to_string(names.size()) +
                           " frames, each PNG complete"),
                std::string::npos)
          << r.err;
      // Emptied and made again for the next round; TearDown removes it in the end.
      fs::remove_all(dir_);
      fs::create_directory(dir_);
    }
  }
}

// What a render prints on standard error when that is a terminal, read back from the terminal.
std::string stderrOnATerminal(const std::vector<std::string>& args, const fs::path& directory,
                              int* status) {
  int terminal = -1;
  // The child starts with all three standard streams on a new terminal. Moving standard output to
  // a file leaves standard error as the only stream whose text is read back here. Unlike finish(),
  // this function leaves .stdout in place for the caller.
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || dup2(out, 1) < 0) _exit(127);
    unsetenv("QUORVANE_SCALE");
    unsetenv("GDK_SCALE");
    std::vector<char*> argv{const_cast<char*>(QUORVANE_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUORVANE_BINARY, argv.data());
    _exit(127);
  }
  std::string text;
  // If no process could be made, the caller's status is left as it was.
  if (pid < 0) return text;
  char buffer[4096];
  // Read before waiting: a child that filled the terminal's buffer would otherwise block while
  // this side waited for it to end. On Linux the read fails, rather than giving 0, once the
  // child's side is closed; both end the loop.
  for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));  // until the program closes its side
  }
  close(terminal);
  int raw = 0;
  waitpid(pid, &raw, 0);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return text;
}

// A render of a second or more: the line shows from half a second on.
TEST_F(RenderCommandTest, ATerminalSeesOneProgressLineRewrittenInPlace) {
  for (const char* jobs : {"1", "2"}) {
    int status = -1;
    // Large and long enough for the run to outlast the delay before the line first appears.
    const std::string seen = stderrOnATerminal({"render", "--size", "1280x800", "--frames", "240",
                                                "--quiet", "--jobs", jobs, "--output", "a.gif"},
                                               dir_, &status);
    ASSERT_EQ(status, 0) << seen;
    // Every drawing of the line starts by going back to the start of the line and clearing it.
    const std::regex line(
        "\r\033\\[Kquorvane render: frame ([0-9]+) of 240 \\(([0-9]+)%\\), [0-9]+\\.[0-9] "
        "frames/s, [0-9]+ s elapsed, ([0-9]+ s|\\?) left, [0-9.]+ (bytes|kB|MB) written");
    // Goes through the drawings in the order they were made. The frame count may stay the same
    // between two of them but never falls, and the percentage is rounded down: 100 of 240 gives
    // 41.
    int drawn = 0, last = 0;
    for (auto it = std::sregex_iterator(seen.begin(), seen.end(), line);
         it != std::sregex_iterator(); ++it, drawn++) {
      const int done = std::stoi((*it)[1]);
      EXPECT_GE(done, last) << seen;
      EXPECT_EQ(std::stoi((*it)[2]), done * 100 / 240) << seen;
      last = done;
    }
    EXPECT_GE(drawn, 1) << seen;
    // The line is cleared at the end and never ends in a newline of its own.
    EXPECT_EQ(seen.substr(seen.size() - 4), "\r\033[K") << seen;
    EXPECT_EQ(seen.find('\n'), std::string::npos) << seen;
    EXPECT_NE(readFile(dir_ / ".stdout").find("wrote a.gif (240 frames of 1280x800"),
              std::string::npos);
  }
  // The same run with standard error in a file gets none of it.
  const RunResult r = run({"render", "--size", "320x200", "--frames", "60", "--output", "b.gif"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("frame"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
}

// A quick render leaves a terminal as it was, with no progress line flashed; the module's
// diagnostic lines reach it only under --verbose, warnings and faults always.
TEST_F(RenderCommandTest, ATerminalGetsTheModulesLinesOnlyWhenVerbose) {
  const std::vector<std::string> quick = {"render", "--size", "64x48",    "--frames", "3",
                                          "--seed", "7",      "--output", "q.png"};
  int status = -1;
  // The run is over before the progress line is due, and nothing at all may reach the terminal,
  // not even an erase sequence.
  EXPECT_EQ(stderrOnATerminal(quick, dir_, &status), "");
  EXPECT_EQ(status, 0);
  std::vector<std::string> verbose = quick;
  verbose.push_back("--verbose");
  const std::string seen = stderrOnATerminal(verbose, dir_, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(seen.find("initWithFrame barCount: 7"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("quorvane render: frame"), std::string::npos) << seen;
  std::vector<std::string> missing = quick;
  // The last argument is the value of --output, so only the name changes.
  missing.back() = "missing/q.png";
  // The program writes a plain newline; the terminal turns it into a carriage return and a newline
  // on the way out.
  EXPECT_EQ(stderrOnATerminal(missing, dir_, &status),
            "quorvane render: cannot write 'missing/q.png': No such file or directory\r\n");
  EXPECT_EQ(status, 1);
}

// The test's own device nodes (made with the numbers of /dev/null and /dev/full), FIFO and links:
// never the system's.
class RenderTargetsTest : public RenderCommandTest {
 protected:
  // Major number 1 with minor 3 is the null device and with minor 7 the full one, on which each
  // write fails for want of space. Making a node needs a privilege, so callers skip their test
  // when this returns false; errno then still holds the reason.
  bool makeDevice(const char* name, unsigned minor) {
    return mknod((dir_ / name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
  }
  // lstat does not follow links, so a link to a device would not pass for one.
  bool isCharacterDevice(const char* name) {
    struct stat info {};
    return lstat((dir_ / name).c_str(), &info) == 0 && S_ISCHR(info.st_mode);
  }
  // Follows links and keeps the set-id and sticky bits along with the permissions.
  mode_t modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
};

TEST_F(RenderTargetsTest, DevicesAreWrittenInPlaceNotReplaced) {
  if (!makeDevice("null", 3) || !makeDevice("full", 7) || !makeDevice("null.png", 3)) {
    GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
  }
  const RunResult ok = run({"render", "--size", "32x24", "--frames", "3", "--quiet", "--output",
                            "null.png", "--trace", "null"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // No --output here, so this run's picture is quorvane.png. The listing below shows that it stays
  // although the trace failed.
  const RunResult full =
      run({"render", "--size", "32x24", "--frames", "3", "--quiet", "--trace", "full"});
  EXPECT_EQ(full.status, 1);
  ASSERT_EQ(lines(full.err).size(), 1u) << full.err;
  EXPECT_NE(full.err.find("cannot write 'full': No space left on device"), std::string::npos)
      << full.err;
  // Renaming a finished file over the node would have turned it into a regular file.
  for (const char* node : {"null", "full", "null.png"}) EXPECT_TRUE(isCharacterDevice(node));
  // No temporary file is left beside them.
  EXPECT_EQ(entries(), (std::vector<std::string>{"full", "null", "null.png", "quorvane.png"}));
}

// Every kind of output that meets a full device or a full disk: one line naming the file and the
// system's reason, status 1, and no file left behind on the disk.
TEST_F(RenderTargetsTest, AFullDiskIsNamedWithItsReason) {
  // Taken from the system rather than spelled out, so the comparison holds whatever wording the C
  // library uses.
  const std::string noSpace = std::strerror(ENOSPC);
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  if (!makeDevice("full.png", 7) || !makeDevice("full.gif", 7) || !makeDevice("full.webp", 7)) {
    GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
  }
  // The same obstacle for each format. The whole of standard error is compared, so each writer
  // must pass on the system's reason without adding a line of its own.
  const Case onDevice[] = {
      {{"--output", "full.png"}, "cannot write 'full.png': " + noSpace},
      {{"--output", "full.gif"}, "cannot write 'full.gif': " + noSpace},
      {{"--output", "full.webp"}, "cannot write 'full.webp': " + noSpace},
  };
  for (const Case& c : onDevice) {
    std::vector<std::string> args = {"render", "--size", "32x24", "--frames", "3", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1) << c.line;
    EXPECT_EQ(r.err, "quorvane render: " + c.line + "\n");
  }

  // A tmpfs of 1 MiB of the test's own, in a mount namespace of its own (gone with the test's
  // process), almost filled so that even a small PNG does not fit.
  if (unshare(CLONE_NEWNS) != 0 ||
      mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "no mount namespace of our own: " << std::strerror(errno);
  }
  const fs::path small = dir_ / "small";
  fs::create_directory(small);
  if (mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  }
  // Used only as a scope guard: the pointer is the path, and the deleter unmounts it on every way
  // out of the test, before TearDown removes the directory. `small` is declared earlier and so
  // outlives it.
  const std::unique_ptr<const char, void (*)(const char*)> mounted(
      small.c_str(), [](const char* path) { umount(path); });
  // Deletes the old filler first to get its space back, then writes 1 MiB less the bytes to be
  // left. With 64 KiB to leave, it writes 983040 bytes.
  const auto fill = [&](std::size_t leave) {
    std::error_code ignored;
    fs::remove(small / "filler", ignored);
    std::ofstream(small / "filler") << std::string((1 << 20) - leave, 'x');
  };
  struct DiskCase {
    std::size_t leave;  // bytes left free
    std::vector<std::string> args;
    // The start of the message only; the system's reason is looked for separately below.
    std::string line;
  };
  // With nothing left, the file fails as a whole. The GIF gets 64 KiB, enough to begin with, so
  // that the disk fills while frames are being added and the message speaks of a frame instead.
  const DiskCase onDisk[] = {
      {0, {"--output", "small/a.png"}, "cannot write 'small/a.png': " + noSpace},
      {64 << 10,
       {"--size", "640x360", "--frames", "300", "--output", "small/a.gif"},
       "cannot add frame "},
      {0, {"--output", "small/a.webp"}, "cannot write 'small/a.webp': " + noSpace},
      {0, {"--output", "small/f%02d.png"}, "cannot write 'small/f00.png': " + noSpace},
      {0, {"--output", "ok.png", "--trace", "small/t.jsonl"}, "cannot write 'small/t.jsonl': "},
  };
  for (const DiskCase& c : onDisk) {
    SCOPED_TRACE(c.args.back());
    fill(c.leave);
    std::vector<std::string> args = {"render", "--size", "320x180", "--frames", "30", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("quorvane render: " + c.line, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(noSpace), std::string::npos) << r.err;
    std::vector<std::string> left;
    // Only the filler may remain: an unfinished file would go on using up the very space that ran
    // out.
    for (const auto& entry : fs::directory_iterator(small)) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"filler"});
    std::error_code ignored;
    fs::remove(dir_ / "ok.png", ignored);  // complete, on the other disk
  }
}

TEST_F(RenderTargetsTest, AFifoGetsTheTraceAsItIsWritten) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  const std::vector<std::string> args = {"render", "--size", "32x24", "--frames",
                                         "40",     "--seed", "3",     "--quiet"};
  std::vector<std::string> toFifo = args, toFile = args;
  toFifo.insert(toFifo.end(), {"--output", "a.png", "--trace", "fifo"});
  toFile.insert(toFile.end(), {"--output", "b.png", "--trace", "file.jsonl"});
  // Started without waiting, because the writer's open of the FIFO lasts until this process opens
  // the other end. run() would wait forever.
  const pid_t pid = start(toFifo);
  std::string received;
  {
    std::ifstream in(dir_ / "fifo", std::ios::binary);  // blocks until the writer opens it
    std::stringstream contents;
    // Reads until the writer closes its end, so the trace is complete before finish() waits for
    // the process.
    contents << in.rdbuf();
    received = contents.str();
  }
  const RunResult r = finish(pid);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(run(toFile).status, 0);
  EXPECT_FALSE(received.empty());
  // The same seed written to an ordinary file must give the same bytes.
  EXPECT_EQ(received, readFile(dir_ / "file.jsonl"));
  struct stat info {};
  // lstat looks at the name itself: it must still be the FIFO, not a file renamed over it.
  ASSERT_EQ(lstat((dir_ / "fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  // Waiting for a reader that never comes, it still stops at once for a signal.
  const pid_t waiting = start({"render", "--quiet", "--output", "w.png", "--trace", "fifo"});
  bool pictureOpened = false;
  // The picture's temporary file appears before the trace is opened, so seeing it means that the
  // run has reached the FIFO or is about to.
  for (int i = 0; i < 1000 && !pictureOpened; i++) {
    for (const auto& name : entries())
      pictureOpened = pictureOpened || name.rfind(".w.png.", 0) == 0;
    if (!pictureOpened) usleep(10000);
  }
  EXPECT_TRUE(pictureOpened);
  usleep(50000);  // into the open of the FIFO
  kill(waiting, SIGTERM);
  int signal = 0;
  finish(waiting, &signal);
  // Opening a FIFO for writing blocks until a reader comes, so the signal has to break that wait,
  // after which the picture's temporary file is removed as in any stopped run.
  EXPECT_EQ(signal, SIGTERM);
  for (const auto& name : entries()) EXPECT_EQ(name.rfind(".w.png.", 0), std::string::npos);
}

TEST_F(RenderTargetsTest, ALinkIsFollowedAndTheModeOfAReplacedFileKept) {
  fs::create_directory(dir_ / "real");
  fs::create_directory(dir_ / "links");
  for (const char* name : {"real/a.png", "kept.png", "real/t.jsonl"}) {
    std::ofstream(dir_ / name) << "old";
    // A mode that a newly made file would not get under a common mask such as 022, which gives
    // 0644, so a mode that was not carried over shows.
    chmod((dir_ / name).c_str(), 0640);
  }
  // The target of a link is taken relative to the directory the link is in, hence the "../".
  fs::create_symlink("../real/a.png", dir_ / "links/a.png");
  fs::create_symlink("../real/t.jsonl", dir_ / "links/t.jsonl");
  // Both runs also write the trace through its link, the second time over the trace of the first.
  for (const char* output : {"links/a.png", "kept.png"}) {
    const RunResult r = run({"render", "--size", "32x24", "--frames", "2", "--quiet", "--output",
                             output, "--trace", "links/t.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The links must still be links: the new contents belong in the files they point to.
  EXPECT_TRUE(fs::is_symlink(dir_ / "links/a.png"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "links/t.jsonl"));
  EXPECT_EQ(readPng(dir_ / "real/a.png").size(), 32u * 24u);
  EXPECT_EQ(readFile(dir_ / "real/t.jsonl").rfind("{\"frame\":0", 0), 0u);
  for (const char* name : {"real/a.png", "kept.png", "real/t.jsonl"}) {
    EXPECT_EQ(modeOf(dir_ / name), 0640u) << name;
  }
  // The full listing also shows that no temporary file stayed, in either the links' directory or
  // the files' own.
  EXPECT_EQ(entries(),
            (std::vector<std::string>{"kept.png", "links", "links/a.png", "links/t.jsonl", "real",
                                      "real/a.png", "real/t.jsonl"}));
}

// As cp does: a link to a file not made yet is not written through, whatever the output, so a
// link planted in a shared directory makes nothing where it points, and a failed or interrupted
// run cannot leave a file there. Links to existing files are followed (above).
TEST_F(RenderTargetsTest, ALinkToAFileNotMadeYetIsNotWrittenThrough) {
  fs::create_directory(dir_ / "elsewhere");
  fs::create_symlink("elsewhere/new.png", dir_ / "out.png");
  fs::create_symlink("elsewhere/new.gif", dir_ / "out.gif");
  fs::create_symlink("elsewhere/t.jsonl", dir_ / "t.jsonl");
  // A link to a link: out.png exists as a name but leads nowhere. The message is expected to name
  // this first step, out.png, and not the file at the end of the chain.
  fs::create_symlink("out.png", dir_ / "chain.png");
  // Stands in the way of the second frame only, so the run has already written f000.png when it
  // gets there.
  fs::create_symlink("elsewhere/f001.png", dir_ / "f001.png");
  struct Case {
    std::vector<std::string> args;
    std::string link, target;
  };
  const Case cases[] = {
      {{"--output", "out.png"}, "out.png", "elsewhere/new.png"},
      {{"--output", "out.gif"}, "out.gif", "elsewhere/new.gif"},
      {{"--output", "ok.png", "--trace", "t.jsonl"}, "t.jsonl", "elsewhere/t.jsonl"},
      {{"--output", "chain.png"}, "chain.png", "out.png"},
      {{"--output", "f%03d.png"}, "f001.png", "elsewhere/f001.png"},
  };
  // Taken after the links are made, so that each case can be held against the same starting state.
  const auto before = entries();
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "--size", "32x24", "--frames", "3", "--quiet"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = run(args);
    SCOPED_TRACE(c.link);
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err, "quorvane render: cannot write '" + c.link + "': " + c.link +
                         " is a link to '" + c.target +
                         "', which does not exist: not writing through a dangling link\n");
    for (const char* made : {"ok.png", "f000.png"}) {
      std::error_code ignored;
      fs::remove(dir_ / made, ignored);  // what was written before the link was reached
    }
    EXPECT_EQ(entries(), before) << "nothing made, through the link or beside it";
  }
}

TEST_F(RenderTargetsTest, ThePictureAndTheTraceMustBeTwoFiles) {
  fs::create_directory(dir_ / "sub");
  std::ofstream(dir_ / "old.png") << "old";
  fs::create_symlink("old.png", dir_ / "link.png");
  fs::create_hard_link(dir_ / "old.png", dir_ / "hard.png");
  // Links to a file not made yet: writing through one makes the file the other names.
  fs::create_symlink("new.png", dir_ / "dangling.png");
  fs::create_symlink("sub/../dangling.png", dir_ / "chain.png");
  // Each pair reaches one file by two routes: a repeated name, a detour through "./" or "sub/..",
  // a symbolic link, a hard link, or a link to a file that does not exist yet. Comparing the text
  // of the names would miss nearly all of them, and comparing existing files would miss new.png.
  const std::pair<const char*, const char*> cases[] = {
      {"new.png", "new.png"},     {"new.png", "./new.png"},      {"sub/../new.png", "new.png"},
      {"old.png", "old.png"},     {"link.png", "old.png"},       {"old.png", "hard.png"},
      {"link.png", "hard.png"},   {"dangling.png", "new.png"},   {"new.png", "dangling.png"},
      {"chain.png", "./new.png"}, {"chain.png", "dangling.png"},
  };
  for (const auto& [output, trace] : cases) {
    const RunResult r = run({"render", "--size", "32x24", "--frames", "2", "--quiet", "--output",
                             output, "--trace", trace});
    // Status 2, as for any bad option: the clash is found before anything is written, which the
    // unchanged old.png and the absent new.png confirm below.
    EXPECT_EQ(r.status, 2) << output << " " << trace;
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("the same file"), std::string::npos) << r.err;
  }
  EXPECT_EQ(readFile(dir_ / "old.png"), "old");
  EXPECT_FALSE(fs::exists(dir_ / "new.png"));
  // A trace named like one of the frames of a sequence, under any of its names.
  fs::create_symlink("f002.png", dir_ / "to-frame");
  // Three frames give f000.png to f002.png, or f0.png to f2.png without the padding. The trace is
  // refused if it leads to any of them, by a detour or by a link.
  const std::pair<const char*, const char*> sequences[] = {
      {"f%03d.png", "f002.png"},
      {"f%03d.png", "./sub/../f000.png"},
      {"sub/../f%03d.png", "f001.png"},
      {"f%03d.png", "to-frame"},
      {"f%d.png", "f1.png"},
  };
  for (const auto& [output, trace] : sequences) {
    const RunResult r = run({"render", "--size", "8x6", "--frames", "3", "--quiet", "--output",
                             output, "--trace", trace});
    EXPECT_EQ(r.status, 2) << output << " " << trace;
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("names the file of frame"), std::string::npos) << r.err;
  }
  // Names the sequence does not reach are a trace of their own.
  for (const char* trace : {"f003.png", "f2.png", "f0002.png"}) {
    // f003.png is one past the last frame, and f2.png and f0002.png differ from the padded
    // f002.png, so none of them meets a frame of this run.
    const RunResult r = run({"render", "--size", "8x6", "--frames", "3", "--quiet", "--output",
                             "f%03d.png", "--trace", trace});
    EXPECT_EQ(r.status, 0) << trace << ": " << r.err;
  }
  // A name with a percent sign and no %d is one plain file.
  const RunResult r =
      run({"render", "--size", "32x24", "--frames", "1", "--quiet", "--output", "sub/100%.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readPng(dir_ / "sub/100%.png").size(), 32u * 24u);
}

TEST_F(RenderCommandTest, SizesBeyondAFormatOrTheMemoryAreRefusedAtOnce) {
  // WebP stops at 16383 a side; refused before anything is drawn or allocated.
  for (const char* size : {"16384x8", "8x16384", "32767x32767"}) {
    // 16384 is one more than the format allows, tried on each side in turn. This counts as a bad
    // option, hence status 2, whereas too little memory gives status 1 below.
    const RunResult r = run({"render", "--size", size, "--output", "w.webp"});
    EXPECT_EQ(r.status, 2) << size;
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("at most 16383 pixels a side"), std::string::npos) << r.err;
  }
#if defined(__SANITIZE_ADDRESS__) || QUORVANE_HAS_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer cannot start under an address-space limit";
#else
  // Under a 256 MiB address space, a 20000x20000 picture (1.6 GB of surface) cannot fit.
  const auto limited = [] {
    const rlimit space{256u << 20, 256u << 20};
    setrlimit(RLIMIT_AS, &space);
  };
  for (const char* output : {"big.png", "big.gif", "big.webp"}) {
    // WebP gets a smaller picture because 20000 is over its limit per side and would be refused
    // for that reason instead. At 31 bytes a pixel, 16000x16000 still comes to about 7.9 GB.
    const std::string size = std::string(output) == "big.webp" ? "16000x16000" : "20000x20000";
    const RunResult r = finish(start({"render", "--size", size, "--output", output}, limited));
    EXPECT_EQ(r.status, 1) << output << ": " << r.err;
    // The message states the need, so the size was worked out beforehand rather than discovered
    // through a failed allocation.
    EXPECT_NE(r.err.find("needs about"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("GB of memory"), std::string::npos) << r.err;
  }
#endif
  EXPECT_TRUE(entries().empty());
}

// Threads whose frames or address space would not fit are not started: the run that fits on
// one thread still succeeds on fewer, with the same files.
TEST_F(RenderCommandTest, UnderAnAddressSpaceLimitItEncodesOnFewerThreadsRatherThanFail) {
#if defined(__SANITIZE_ADDRESS__) || QUORVANE_HAS_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer cannot start under an address-space limit";
#else
  const auto limited = [] {
    // 400 MiB has room for one frame in work but not for fifteen: by the 31 bytes a pixel that
    // bytesNeeded counts for WebP, 1800x1800 takes about 100 MB, plus 16 MiB.
    const rlimit space{400u << 20, 400u << 20};
    setrlimit(RLIMIT_AS, &space);
  };
  for (const std::string output : {"a.gif", "a.webp", "f%d.png"}) {
    const std::vector<std::string> args = {"render", "--size", "1800x1800", "--frames", "12",
                                           "--seed", "3",      "--quiet",   "--output"};
    auto with = [&](const std::string& where, const char* jobs) {
      fs::create_directory(dir_ / where);
      auto a = args;
      // The shared list ends in --output, so the path comes first and the number of jobs after it.
      a.insert(a.end(), {where + "/" + output, "--jobs", jobs});
      return a;
    };
    const RunResult r = finish(start(with("limited", "15"), limited));
    ASSERT_EQ(r.status, 0) << output << ": " << r.err;
    ASSERT_EQ(run(with("one", "1")).status, 0);
    // Each file of the unlimited run on one thread must have an equal of the same name in the
    // limited run.
    for (const auto& entry : fs::directory_iterator(dir_ / "one")) {
      EXPECT_EQ(readFile(dir_ / "limited" / entry.path().filename()), readFile(entry.path()))
          << entry.path().filename();
    }
    fs::remove_all(dir_ / "limited");
    fs::remove_all(dir_ / "one");
  }
#endif
}

TEST_F(RenderCommandTest, ABadOptionIsOneLineAndStatusTwo) {
  // Values out of range, an unknown option, an unsupported ending, a word where a number belongs,
  // and an option that render does not take all end the same way: one line, status 2, nothing on
  // standard output.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"render", "--size", "0x10"},
                                               {"render", "--bogus"},
                                               {"render", "--output", "x.bmp"},
                                               {"render", "--jobs", "0"},
                                               {"render", "--jobs", "two"},
                                               {"render", "--bar-count", "0"},
                                               {"render", "--root"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_TRUE(entries().empty());
  // The host reads --output: a name it cannot write is refused before any frame is drawn, in
  // the one line and with the status of the other bad options.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } badNames[] = {
      {{"render", "--output", "x.bmp"},
       "quorvane render: --output: 'x.bmp' must end in .png, .gif or .webp\n"},
      {{"render", "--frames", "2", "--output", "f%d%d.png"},
       "quorvane render: --output: 'f%d%d.png': a frame pattern holds exactly one %d (flags and "
       "a width up to 99 allowed, as in %04d); write %% for a percent sign beside it\n"},
      {{"render", "--output", "f%d.gif", "--trace", "t.jsonl"},
       "quorvane render: --output: a %d pattern writes one PNG per frame, so it must end in "
       ".png\n"},
      {{"render", "--output", "\x1b[2J.jpg"},
       "quorvane render: --output: '\\x1b[2J.jpg' must end in .png, .gif or .webp\n"},
  };
  for (const auto& c : badNames) {
    const RunResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args.back();
    // Compared whole, which fixes the prefix, the single line and, in the last case, the escaping
    // of a control byte taken from the command line.
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(entries().empty());
  // Help that was asked for is no error: it goes to standard output with status 0.
  const RunResult help = run({"render", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("quorvane render"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::headless
