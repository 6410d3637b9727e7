// The Wayland host against configures that leave the size to it (0x0) and sizes it has no
// memory for, from a compositor of the test's own that follows each case's script. What the
// host committed (buffer sizes and buffer scales) tells what it made of them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "hosts/wayland/ScriptedCompositor.h"
#include "support/HostProcess.h"
#include "support/TestSupport.h"

namespace quorvane::testing {
namespace {

using Commit = ScriptedCompositor::Commit;
using Event = ScriptedCompositor::Event;

bool committed(const ScriptedCompositor& compositor, const Commit& wanted) {
  const auto commits = compositor.commits();
  return std::find(commits.begin(), commits.end(), wanted) != commits.end();
}

std::string describe(const std::vector<Commit>& commits) {
  std::string text;
  for (const Commit& c : commits) {
    text += std::to_string(c.width) + "x" + std::to_string(c.height) + "@" +
            std::to_string(c.bufferScale) + " ";
  }
  return text;
}

// A script that answers the first commit (no buffer yet) with `first` and the first buffer of
// each size in `then` with what follows it.
struct Step {
  Commit when;  // a buffer committed at this size and scale
  std::function<void(ScriptedCompositor&)> does;
};
ScriptedCompositor::Script script(std::function<void(ScriptedCompositor&)> first,
                                  std::vector<Step> steps) {
  return [first, steps, next = std::size_t{0}](ScriptedCompositor& c, const Event& e) mutable {
    if (e.kind != Event::Kind::Commit) return;
    if (e.index == 0) first(c);
    if (next < steps.size() && e.commit == steps[next].when) steps[next++].does(c);
  };
}

struct ScaleCase {
  const char* name;
  enum class Order { ScaleAlone, ScaleThenConfigure, ConfigureThenScale } order;
};

void PrintTo(const ScaleCase& c, std::ostream* out) {
  *out << c.name;
}

class ScaleChange : public ::testing::TestWithParam<ScaleCase> {};

// The output is 1920x1080 pixels; at scale 4 the surface is 480x270 and its buffer stays
// 1920x1080 at buffer scale 4, not the 1920x1080 surface of scale 1 at four times the pixels.
TEST_P(ScaleChange, ASizeLeftToUsIsTheOutputsAtTheNewScale) {
  using Order = ScaleCase::Order;
  const Order order = GetParam().order;
  std::uint32_t zeroSerial = 0;  // the 0x0 configure sent before the scale change
  bool started = false;
  ScriptedCompositor compositor({}, [&](ScriptedCompositor& c, const Event& e) {
    if (e.kind == Event::Kind::Commit && e.index == 0) c.configure(0, 0);
    if (e.kind == Event::Kind::Commit && e.commit == Commit{1920, 1080, 1} && !started) {
      started = true;
      if (order == Order::ConfigureThenScale) {
        zeroSerial = c.configure(0, 0);
        return;
      }
      c.setScale(4);
      if (order == Order::ScaleThenConfigure) c.configure(0, 0);
    }
    // Once the client has taken the configure, on its own.
    if (e.kind == Event::Kind::Ack && zeroSerial != 0 && e.serial == zeroSerial) c.setScale(4);
  });
  ASSERT_TRUE(compositor.running());
  Child quorvane({quorvaneBinary(), "--wayland", "--seed", "3"}, compositor.env());
  const bool rescaled = waitUntil(20s, [&] { return committed(compositor, {1920, 1080, 4}); });
  EXPECT_TRUE(rescaled) << describe(compositor.commits()) << "\n" << quorvane.output();
  const auto commits = compositor.commits();
  EXPECT_TRUE(std::all_of(commits.begin(), commits.end(), [](auto& c) { return c.width <= 1920; }))
      << describe(commits);
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScaleChange,
    ::testing::Values(ScaleCase{"ScaleAlone", ScaleCase::Order::ScaleAlone},
                      ScaleCase{"ScaleThenZeroConfigure", ScaleCase::Order::ScaleThenConfigure},
                      ScaleCase{"ZeroConfigureThenScale", ScaleCase::Order::ConfigureThenScale}),
    [](const auto& info) { return std::string(info.param.name); });

struct RestoreCase {
  const char* name;
  std::vector<std::string> options;
  Commit windowed;              // what the window is before fullscreen, and again after
  std::optional<Commit> asked;  // the compositor's own windowed size, else 0x0
};

void PrintTo(const RestoreCase& c, std::ostream* out) {
  *out << c.name;
}

class LeavingFullscreen : public ::testing::TestWithParam<RestoreCase> {};

// weston answers unset_fullscreen with configure(0, 0): the window takes back its earlier
// size, not the output's.
TEST_P(LeavingFullscreen, AZeroConfigureIsTheSizeBeforeFullscreen) {
  const RestoreCase& c = GetParam();
  const bool startsFullscreen =
      std::find(c.options.begin(), c.options.end(), "--fullscreen") != c.options.end();
  const Commit full{1920, 1080, 1};
  std::vector<Step> steps;
  if (!startsFullscreen) {
    steps.push_back({c.windowed, [full](ScriptedCompositor& s) {
                       s.configure(full.width, full.height, true);
                     }});
  }
  steps.push_back({full, [](ScriptedCompositor& s) { s.configure(0, 0); }});
  std::atomic<bool> back{false};
  auto base = script(
      [&](ScriptedCompositor& s) {
        if (startsFullscreen) {
          s.configure(full.width, full.height, true);
        } else if (c.asked) {
          s.configure(c.asked->width, c.asked->height);
        } else {
          s.configure(0, 0);
        }
      },
      steps);
  bool sawFull = false;
  ScriptedCompositor compositor({}, [&](ScriptedCompositor& s, const Event& e) {
    base(s, e);
    if (e.kind != Event::Kind::Commit) return;
    if (e.commit == full) sawFull = true;
    if (sawFull && e.commit == c.windowed) back = true;
  });
  ASSERT_TRUE(compositor.running());
  std::vector<std::string> argv = {quorvaneBinary(), "--wayland", "--window", "--seed", "3"};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  Child quorvane(argv, compositor.env());
  const bool restored = waitUntil(20s, [&] { return back.load(); });
  EXPECT_TRUE(restored) << describe(compositor.commits()) << "\n" << quorvane.output();
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LeavingFullscreen,
    ::testing::Values(RestoreCase{"TheGeometrySize", {"--geometry", "640x360"}, {640, 360, 1}, {}},
                      RestoreCase{"TheSizeTheCompositorGave",
                                  {"--geometry", "640x360"},
                                  {800, 600, 1},
                                  Commit{800, 600, 1}},
                      RestoreCase{"TheGeometrySizeAfterStartingFullscreen",
                                  {"--geometry", "640x360", "--fullscreen"},
                                  {640, 360, 1},
                                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A compositor that stops answering while the saver runs: a stop signal still ends it, by
// that signal, whatever it was waiting for.
TEST(StalledCompositor, SigtermStillEndsTheSaver) {
  for (const char* mode : {"--wayland", "--window"}) {
    SCOPED_TRACE(mode);
    ScriptedCompositor compositor({}, script([](ScriptedCompositor& c) { c.configure(0, 0); }, {}));
    ASSERT_TRUE(compositor.running());
    std::vector<std::string> argv = {quorvaneBinary(), "--wayland", "--seed", "3"};
    if (std::string(mode) == "--window") argv.push_back(mode);
    Child quorvane(argv, compositor.env());
    ASSERT_TRUE(waitUntil(20s, [&] { return !compositor.commits().empty(); })) << quorvane.output();
    compositor.freeze();
    std::this_thread::sleep_for(300ms);
    quorvane.signal(SIGTERM);
    const std::optional<int> status = quorvane.wait(1s);
    ASSERT_TRUE(status) << "SIGTERM did not end it within a second:\n" << quorvane.output();
    EXPECT_TRUE(killedBy(status, SIGTERM)) << "status " << *status << "\n" << quorvane.output();
  }
}

// A size that the view and its buffers would not fit in memory: one line, the surface keeps
// what it showed, and a later size that fits is taken. Refused at the first size, nothing at
// all is shown and the host ends with status 2.
class MemoryLimit : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef QUORVANE_TEST_SANITIZED
    GTEST_SKIP() << "the sanitizer's own memory does not fit the limit this test sets";
#endif
  }
  static std::function<void()> limit() {
    return [] {
      const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
      setrlimit(RLIMIT_AS, &limit);
    };
  }
};

TEST_F(MemoryLimit, AHugeConfigureIsRefusedAndASmallOneAfterItTaken) {
  std::uint32_t hugeSerial = 0;
  ScriptedCompositor compositor({}, [&](ScriptedCompositor& s, const Event& e) {
    if (e.kind == Event::Kind::Commit && e.index == 0) s.configure(640, 360);
    if (e.kind == Event::Kind::Commit && e.commit == Commit{640, 360, 1} && hugeSerial == 0) {
      hugeSerial = s.configure(32767, 16383);
    }
    if (e.kind == Event::Kind::Ack && hugeSerial != 0 && e.serial == hugeSerial) {
      s.configure(800, 600);
    }
  });
  ASSERT_TRUE(compositor.running());
  Child quorvane({quorvaneBinary(), "--wayland", "--seed", "3"}, compositor.env(), limit());
  const bool resized = waitUntil(20s, [&] { return committed(compositor, {800, 600, 1}); });
  EXPECT_TRUE(resized) << describe(compositor.commits()) << "\n" << quorvane.output();
  ASSERT_TRUE(quorvane.running()) << quorvane.output();
  quorvane.signal(SIGTERM);
  EXPECT_TRUE(killedBy(quorvane.wait(10s), SIGTERM)) << quorvane.output();
  const std::vector<std::string> lines = hostLines(quorvane);
  ASSERT_EQ(lines.size(), 1u) << quorvane.output();
  EXPECT_NE(lines[0].find("32767x16383"), std::string::npos) << lines[0];
  const auto commits = compositor.commits();
  EXPECT_TRUE(std::all_of(commits.begin(), commits.end(), [](auto& c) { return c.width < 32767; }))
      << describe(commits);
}

TEST_F(MemoryLimit, NothingToShowEndsTheHost) {
  ScriptedCompositor compositor({}, [](ScriptedCompositor& s, const Event& e) {
    if (e.kind == Event::Kind::Commit && e.index == 0) s.configure(32767, 16383);
  });
  ASSERT_TRUE(compositor.running());
  Child quorvane({quorvaneBinary(), "--wayland", "--seed", "3"}, compositor.env(), limit());
  const std::optional<int> status = quorvane.wait(20s);
  ASSERT_TRUE(status) << quorvane.output();
  EXPECT_TRUE(exitedWith(status, 2)) << *status << "\n" << quorvane.output();
  const std::vector<std::string> lines = quorvane.outputLines();
  ASSERT_EQ(lines.size(), 1u) << quorvane.output();
  EXPECT_NE(lines[0].find("no memory for a view of 32767x16383 pixels"), std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace quorvane::testing

namespace quorvane::testing {
namespace {

// The window's output goes and two others come after it, the last of scale 3: the window, which
// has entered none of the outputs now there, is drawn at scale 1 again, never at the scale of
// an output whose proxy took the old one's memory. Its first buffer is 320x200, 640x400 on the
// output of scale 2.
TEST(OutputRemoved, LeavesNoOtherSurfaceOnIt) {
  ScriptedCompositor compositor(
      {.scale = 2}, script([](ScriptedCompositor& c) { c.configure(320, 200); },
                           {{{320, 200, 1}, [](ScriptedCompositor& c) { c.enterOutput(); }},
                            {{640, 400, 2}, [](ScriptedCompositor& c) {
                               c.replaceOutput(1);
                               c.replaceOutput(3);
                             }}}));
  ASSERT_TRUE(compositor.running());
  Child quorvane({quorvaneBinary(), "--window", "--seed", "3"}, compositor.env());
  const auto back = [&] {
    const auto commits = compositor.commits();
    const auto scaled = std::find(commits.begin(), commits.end(), Commit{640, 400, 2});
    return scaled != commits.end() &&
           std::find(scaled, commits.end(), Commit{320, 200, 1}) != commits.end();
  };
  EXPECT_TRUE(waitUntil(20s, back)) << describe(compositor.commits()) << "\n" << quorvane.output();
  const auto commits = compositor.commits();
  EXPECT_TRUE(std::none_of(commits.begin(), commits.end(), [](const Commit& c) {
    return c.bufferScale == 3;
  })) << describe(commits);
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

// This compositor offers no wp_viewporter: a slide right, whose picture has alike rows
// throughout, goes on through its own full-size buffers frame after frame, none one row high.
TEST(NoViewporter, ASlideRightKeepsItsOwnBuffers) {
  ScriptedCompositor compositor({}, script([](ScriptedCompositor& c) { c.configure(0, 0); }, {}));
  ASSERT_TRUE(compositor.running());
  Child quorvane(
      {quorvaneBinary(), "--wayland", "--seed", "3", "--animation-type", "1", "--bar-count", "7"},
      compositor.env());
  EXPECT_TRUE(waitUntil(20s, [&] { return compositor.commits().size() > 30; }))
      << describe(compositor.commits()) << "\n"
      << quorvane.output();
  const auto commits = compositor.commits();
  EXPECT_TRUE(std::all_of(commits.begin(), commits.end(), [](const Commit& c) {
    return c == Commit{1920, 1080, 1};
  })) << describe(commits);
  EXPECT_TRUE(quorvane.running()) << quorvane.output();
}

}  // namespace
}  // namespace quorvane::testing
