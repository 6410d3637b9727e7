// `quorvane render` end to end: the real binary, its files decoded again with the libraries
// that wrote them, and compared with the same view driven in this process.
#include <cairo.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webp/demux.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "hosts/common/ApplyOptions.h"
#include "hosts/headless/ImageWriters.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/QuorvaneView.h"
#include "support/TestSupport.h"

namespace quorvane::headless {
namespace {

namespace fs = std::filesystem;
using Pixels = std::vector<std::uint32_t>;  // 0xRRGGBB, top row first

struct RunResult {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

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
  std::vector<std::vector<Fill>> fills;
  std::vector<Pixels> frames;
};

Reference reference(int width, int height, std::int64_t frames, std::uint32_t seed,
                    std::optional<std::int64_t> animationType = std::nullopt,
                    std::optional<std::int64_t> barCount = std::nullopt,
                    std::optional<std::int64_t> colorScheme = std::nullopt) {
  testing::LogCapture quiet;
  ScreenSaverDefaults::clearOverrides();
  Options options;
  options.seed = seed;
  options.animationType = animationType;
  options.barCount = barCount;
  options.colorSchemeType = colorScheme;
  applyOptions(options);
  auto view = ScreenSaverView::make<QuorvaneView>(NSMakeRect(0, 0, width, height), false);
  Reference result;
  view->viewDidMoveToWindow();
  view->startAnimation();
  for (std::int64_t i = 0; i < frames; i++) {
    view->animateOneFrame();
    EXPECT_TRUE(view->displayIfNeeded());
    result.fills.push_back(view->graphicsContext().fills());
    result.frames.push_back(pixelsOf(view->graphicsContext().surface()));
  }
  view->stopAnimation();
  ScreenSaverDefaults::clearOverrides();
  return result;
}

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
  explicit TraceReader(std::string_view line) : s_(line) {}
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
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool expect(std::string_view text) {
    if (s_.substr(pos_, text.size()) != text) return false;
    pos_ += text.size();
    return true;
  }
  template <class T>
  bool parse(T& value) {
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

class RenderCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvane-render-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Starts `quorvane ARGS...` in the test's directory, its output going to files there.
  pid_t start(const std::vector<std::string>& args) {
    const fs::path out = dir_ / ".stdout", err = dir_ / ".stderr";
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
      std::vector<char*> argv{const_cast<char*>(QUORVANE_BINARY)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(QUORVANE_BINARY, argv.data());
      _exit(127);
    }
    return pid;
  }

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

  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
      names.push_back(fs::relative(entry.path(), dir_).string());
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
  EXPECT_NE(r.err.find("seed: 7"), std::string::npos) << r.err;
  EXPECT_EQ(entries(), (std::vector<std::string>{"f.png", "t.jsonl"}));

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

TEST_F(RenderCommandTest, TheSameSeedGivesTheSameTraceAndPicture) {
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
  EXPECT_EQ(readFile(dir_ / "a.jsonl"), readFile(dir_ / "b.jsonl"));
  EXPECT_EQ(readFile(dir_ / "a.png"), readFile(dir_ / "b.png"));
  auto other = withOutput("c.jsonl", "c.png");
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
  ASSERT_EQ(trace.size(), 40u);
  EXPECT_EQ(trace.back(), "{\"frame\":39,\"fills\":[]}");
  EXPECT_NE(r.err.find("wrote g.png"), std::string::npos) << r.err;
}

TEST_F(RenderCommandTest, APatternWritesOnePngPerFrame) {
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
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  EXPECT_TRUE(gif) << GifErrorString(error);
  if (!gif) return {};
  EXPECT_EQ(DGifSlurp(gif), GIF_OK);
  *loops = -1;
  std::vector<std::pair<std::int64_t, Pixels>> shown;
  Pixels canvas(static_cast<std::size_t>(gif->SWidth * gif->SHeight), 0);
  std::int64_t time = 0;
  for (int i = 0; i < gif->ImageCount; i++) {
    const SavedImage& image = gif->SavedImages[i];
    for (int e = 0; e < image.ExtensionBlockCount; e++) {
      const ExtensionBlock& block = image.ExtensionBlocks[e];
      if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
          std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 && e + 1 < image.ExtensionBlockCount) {
        const ExtensionBlock& data = image.ExtensionBlocks[e + 1];
        *loops = data.Bytes[1] | (data.Bytes[2] << 8);
      }
    }
    GraphicsControlBlock control{};
    EXPECT_EQ(DGifSavedExtensionToGCB(gif, i, &control), GIF_OK);
    EXPECT_EQ(control.DisposalMode, DISPOSE_DO_NOT);
    const ColorMapObject* map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    const GifImageDesc& d = image.ImageDesc;
    for (int y = 0; y < d.Height; y++) {
      for (int x = 0; x < d.Width; x++) {
        const int index = image.RasterBits[y * d.Width + x];
        if (index == control.TransparentColor) continue;
        const GifColorType c = map->Colors[index];
        canvas[static_cast<std::size_t>((d.Top + y) * gif->SWidth + d.Left + x)] =
            static_cast<std::uint32_t>(c.Red << 16 | c.Green << 8 | c.Blue);
      }
    }
    shown.emplace_back(time, canvas);
    time += control.DelayTime;
  }
  shown.emplace_back(time, Pixels{});  // the end
  DGifCloseFile(gif, &error);
  return shown;
}

// The animation must show reference frame n from the moment frame n starts.
template <class Start>
void expectShowsEveryFrame(const std::vector<std::pair<std::int64_t, Pixels>>& shown,
                           const Reference& expected, Start start) {
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().first, start(static_cast<std::int64_t>(expected.frames.size())));
  for (std::size_t n = 0; n < expected.frames.size(); n++) {
    const std::int64_t t = start(static_cast<std::int64_t>(n));
    std::size_t j = 0;
    while (j + 2 < shown.size() && shown[j + 1].first <= t) j++;
    EXPECT_EQ(shown[j].second, expected.frames[n]) << "frame " << n;
  }
}

TEST_F(RenderCommandTest, AGifPlaysEveryFrameAt30FramesASecondForever) {
  const RunResult r = run({"render", "--size", "64x48", "--frames", "45", "--seed", "11", "--quiet",
                           "--output", "a.gif"});
  ASSERT_EQ(r.status, 0) << r.err;
  int loops = 0;
  const auto shown = playGif(dir_ / "a.gif", &loops);
  EXPECT_EQ(loops, 0);
  EXPECT_EQ(shown.size(), 46u);  // sliding bars change every frame
  expectShowsEveryFrame(shown, reference(64, 48, 45, 11), frameStartCentiseconds);
}

TEST_F(RenderCommandTest, AGifShowsAHeldPictureAsOneLongFrame) {
  const RunResult r = run({"render", "--size", "64x48", "--frames", "120", "--seed", "5", "--quiet",
                           "--animation-type", "grow", "--output", "g.gif"});
  ASSERT_EQ(r.status, 0) << r.err;
  int loops = 0;
  const auto shown = playGif(dir_ / "g.gif", &loops);
  EXPECT_LT(shown.size(), 40u);
  expectShowsEveryFrame(shown, reference(64, 48, 120, 5, 0), frameStartCentiseconds);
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
  ASSERT_EQ(shown.size(), 3u);
  for (std::size_t n = 0; n < 2; n++) {
    const Pixels& got = shown[n].second;
    const Pixels& want = expected.frames[n];
    ASSERT_EQ(got.size(), want.size());
    EXPECT_GT(std::set<std::uint32_t>(want.begin(), want.end()).size(), 256u);
    std::size_t same = 0;
    for (std::size_t i = 0; i < got.size(); i++) same += got[i] == want[i];
    EXPECT_GT(same, got.size() * 8 / 10) << "frame " << n;
  }
}

TEST_F(RenderCommandTest, AWebpPlaysEveryFrameLosslesslyForever) {
  const RunResult r = run({"render", "--size", "64x48", "--frames", "30", "--seed", "9", "--quiet",
                           "--animation-type", "slide-up", "--output", "a.webp"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = readFile(dir_ / "a.webp");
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
  EXPECT_EQ(info.loop_count, 0u);
  EXPECT_EQ(info.frame_count, 30u);
  std::vector<std::pair<std::int64_t, Pixels>> shown;
  std::int64_t start = 0;
  while (WebPAnimDecoderHasMoreFrames(decoder)) {
    std::uint8_t* rgba = nullptr;
    int end = 0;
    ASSERT_TRUE(WebPAnimDecoderGetNext(decoder, &rgba, &end));
    Pixels pixels;
    for (std::size_t i = 0; i < 64 * 48; i++) {
      pixels.push_back(
          static_cast<std::uint32_t>(rgba[4 * i] << 16 | rgba[4 * i + 1] << 8 | rgba[4 * i + 2]));
      EXPECT_EQ(rgba[4 * i + 3], 255);
    }
    shown.emplace_back(start, std::move(pixels));
    start = end;
  }
  shown.emplace_back(start, Pixels{});
  WebPAnimDecoderDelete(decoder);
  expectShowsEveryFrame(shown, reference(64, 48, 30, 9, 2), frameStartMilliseconds);
}

TEST_F(RenderCommandTest, WithoutOutputItWritesQuorvanePngHereAndSaysSo) {
  const RunResult r = run({"render", "--size", "32x24", "--frames", "2", "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote quorvane.png (no --output given)"), std::string::npos) << r.out;
  // --quiet keeps the log's "seed: N" off standard error; the summary still names the seed.
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(", seed "), std::string::npos) << r.out;
  EXPECT_EQ(entries(), std::vector<std::string>{"quorvane.png"});
}

TEST_F(RenderCommandTest, AnUnwritableOutputFailsWithStatusOneAndLeavesNoFile) {
  { std::ofstream(dir_ / "plain") << "x"; }
  fs::create_directory(dir_ / "taken.gif");
  for (const std::string output :
       {"missing/a.png", "plain/a.gif", "missing/f%d.png", "taken.gif"}) {
    const RunResult r =
        run({"render", "--size", "32x24", "--frames", "3", "--quiet", "--output", output});
    EXPECT_EQ(r.status, 1) << output;
    const auto errors = lines(r.err);
    ASSERT_FALSE(errors.empty()) << output;
    EXPECT_NE(errors.back().find(output.substr(0, output.find('%'))), std::string::npos)
        << errors.back();
    EXPECT_EQ(errors.back().rfind("quorvane render: cannot write", 0), 0u) << errors.back();
  }
  const RunResult r = run(
      {"render", "--frames", "1", "--quiet", "--trace", "missing/t.jsonl", "--output", "ok.png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(entries(), (std::vector<std::string>{"plain", "taken.gif"}));
}

TEST_F(RenderCommandTest, AStoppingSignalRemovesTheUnfinishedFileAndEndsByThatSignal) {
  const pid_t pid = start({"render", "--size", "32x24", "--frames", "1000000000", "--quiet",
                           "--output", "long.png", "--trace", "long.jsonl"});
  // The output is opened before the first frame; wait until it exists.
  bool opened = false;
  for (int i = 0; i < 1000 && !opened; i++) {
    for (const auto& name : entries()) opened = opened || name.rfind(".long.png.", 0) == 0;
    if (!opened) usleep(10000);
  }
  EXPECT_TRUE(opened);
  kill(pid, SIGTERM);
  int signal = 0;
  const RunResult r = finish(pid, &signal);
  EXPECT_EQ(signal, SIGTERM) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  EXPECT_TRUE(entries().empty());
}

TEST_F(RenderCommandTest, ABadOptionIsOneLineAndStatusTwo) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"render", "--size", "0x10"},
                                               {"render", "--bogus"},
                                               {"render", "--output", "x.bmp"},
                                               {"render", "--root"}}) {
    const RunResult r = run(args);
    EXPECT_EQ(r.status, 2) << args.back();
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_TRUE(entries().empty());
  const RunResult help = run({"render", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("quorvane render"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::headless
