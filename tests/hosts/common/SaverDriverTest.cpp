// The saver driver against a backend of the test's own: the frame loop's signals, the settle
// after a resize, the quit and fullscreen keys, faults, and a view moved to memory of its own
// before its buffer goes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hosts/common/ExitStatus.h"
#include "hosts/common/FrameClock.h"
#include "hosts/common/HostedView.h"
#include "hosts/common/Options.h"
#include "hosts/common/SaverDriver.h"
#include "platform/FileDescriptor.h"
#include "platform/Log.h"
#include "platform/ScreenSaverView.h"
#include "support/TestSupport.h"

namespace quorvane {
namespace {

// Counts the bar rebuilds the driver asks for.
class CountingView : public ScreenSaverView {
 public:
  void viewDidMoveToWindow() override { ++rebuilds; }
  int rebuilds = 0;

 protected:
  friend class ScreenSaverView;
  CountingView() = default;
};

// A display system with one view, whose frames run a script: what happens at frame n. In the
// resident mode it has a view only while shown, each showing a view of its own.
class FakeBackend final : public SaverBackend {
 public:
  explicit FakeBackend(SaverDriver& driver) : driver(driver) {
    int fds[2];
    if (pipe(fds) == 0) {
      readEnd = FileDescriptor(fds[0]);
      writeEnd = FileDescriptor(fds[1]);
    }
  }

  int open() override { return openStatus; }
  int start() override {
    ++starts;
    if (onStart) onStart();
    if (!driver.resident()) makeView();
    return 0;
  }
  void dispatch() override {}
  void drawFrame() override {
    ++frames;
    if (onFrame) onFrame(frames);
    // Never hang a test: a loop that should have ended is ended.
    if (frames > 5000) raise(SIGTERM);
  }
  std::optional<pollfd> prepareWait() override { return pollfd{readEnd.get(), POLLIN, 0}; }
  void afterWait(short) override {}
  std::vector<ScreenSaverView*> views() override {
    if (!view) return {};
    return {view.get()};
  }
  void toggleFullscreen() override { ++toggles; }
  void finish(bool endedBySignal) override { finishedBySignal = endedBySignal; }
  bool showViews() override {
    ++showings;
    if (failShowing && !failLine.empty()) log::fault("%s", failLine.c_str());
    if (failShowing) return false;
    makeView();
    return true;
  }
  void hideViews() override { view.reset(); }

  void makeView() {
    view = ScreenSaverView::make<CountingView>({{0, 0}, {8, 8}}, false);
    view->setAnimationTimeInterval(0.002);
    driver.viewMade(*view);
  }

  SaverDriver& driver;
  FileDescriptor readEnd, writeEnd;
  std::unique_ptr<CountingView> view;
  bool failShowing = false;
  std::string failLine;  // what a failed showing says
  int showings = 0;
  int openStatus = 0;
  std::function<void()> onStart;
  std::function<void(int)> onFrame;
  int starts = 0;
  int frames = 0;
  int toggles = 0;
  std::optional<bool> finishedBySignal;
};

struct Outcome {
  int status;
  int stopSignal;
  std::unique_ptr<FakeBackend> backend;  // what it counted (its driver is gone)
};

Outcome runWith(const std::function<void(FakeBackend&)>& script) {
  Options options;
  SaverDriver driver;
  auto backend = std::make_unique<FakeBackend>(driver);
  script(*backend);
  const int status = driver.run(options, *backend);
  return {status, driver.stopSignal(), std::move(backend)};
}

TEST(SaverDriverTest, Usr1RebuildsTheBarsAndTheFirstOtherSignalStops) {
  const Outcome run = runWith([](FakeBackend& b) {
    b.onFrame = [](int frame) {
      if (frame == 2) raise(SIGUSR1);
      if (frame == 4) {
        raise(SIGHUP);
        raise(SIGTERM);  // not the one that ends it
      }
    };
  });
  EXPECT_EQ(run.status, kExitSuccess);
  EXPECT_EQ(run.stopSignal, SIGHUP);
  EXPECT_EQ(run.backend->view->rebuilds, 1);
  EXPECT_EQ(run.backend->frames, 4);
  EXPECT_EQ(run.backend->finishedBySignal, true);
}

TEST(SaverDriverTest, AStopWhileStartingEndsItBeforeAnyFrame) {
  const Outcome run = runWith([](FakeBackend& b) { b.onStart = [] { raise(SIGINT); }; });
  EXPECT_EQ(run.stopSignal, SIGINT);
  EXPECT_EQ(run.backend->frames, 0);
  EXPECT_EQ(run.backend->finishedBySignal, true);
}

TEST(SaverDriverTest, BarsAreRebuiltOnceResizesHaveSettled) {
  std::int64_t lastResize = 0;
  std::int64_t rebuiltAt = 0;
  const Outcome run = runWith([&](FakeBackend& b) {
    b.onFrame = [&](int frame) {
      if (frame <= 10) {
        // A window edge dragged: a new size on each of ten frames.
        b.driver.resized();
        lastResize = monotonicNow();
      } else if (b.view->rebuilds > 0 && rebuiltAt == 0) {
        rebuiltAt = monotonicNow();
        b.driver.quit();
      }
    };
  });
  EXPECT_EQ(run.status, kExitSuccess);
  EXPECT_EQ(run.stopSignal, 0);
  EXPECT_EQ(run.backend->view->rebuilds, 1);
  ASSERT_NE(rebuiltAt, 0) << "the bars were never rebuilt";
  EXPECT_GE(rebuiltAt - lastResize, kSettleNanos);
  EXPECT_EQ(run.backend->finishedBySignal, false);
}

TEST(SaverDriverTest, QuitAndFullscreenKeys) {
  struct Case {
    std::uint32_t keysym;
    bool quits;
    int toggles;
  };
  for (const Case& c : {Case{0xff1b, true, 0}, Case{'q', true, 0}, Case{'Q', true, 0},
                        Case{0xffc8, false, 1}, Case{'x', false, 0}, Case{' ', false, 0}}) {
    SCOPED_TRACE(c.keysym);
    const Outcome run = runWith([&](FakeBackend& b) {
      b.onFrame = [&](int frame) {
        if (frame == 1) b.driver.keyPressed(c.keysym);
        if (frame == 3) b.driver.quit();
      };
    });
    EXPECT_EQ(run.status, kExitSuccess);
    EXPECT_EQ(run.backend->frames, c.quits ? 1 : 3);
    EXPECT_EQ(run.backend->toggles, c.toggles);
  }
}

TEST(SaverDriverTest, FaultsEndItWithTheFirstStatusGiven) {
  struct Case {
    const char* name;
    int openStatus;
    std::vector<int> failures;  // given at the second frame
    int status;
    int frames;
  };
  for (const Case& c : {Case{"unusable display", kExitUsage, {}, kExitUsage, 0},
                        Case{"view cannot follow", 0, {kExitUsage, kExitFailure}, kExitUsage, 2},
                        Case{"connection lost", 0, {kExitFailure}, kExitFailure, 2}}) {
    SCOPED_TRACE(c.name);
    const Outcome run = runWith([&](FakeBackend& b) {
      b.openStatus = c.openStatus;
      b.onFrame = [&](int frame) {
        if (frame == 2) {
          for (int status : c.failures) b.driver.fail(status);
        }
      };
    });
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.stopSignal, 0);
    EXPECT_EQ(run.backend->frames, c.frames);
    EXPECT_EQ(run.backend->starts, c.openStatus == 0 ? 1 : 0);
  }
}

// The resident mode, scripted by its waits: what to do at the n-th wait, with the timeout the
// driver asked for.
class ScriptedResident final : public SaverDriver::Resident, public SaverDisplay::Watcher {
 public:
  int begin(SaverDriver& d) override {
    driver = &d;
    driver->setWatcher(this);
    return 0;
  }
  void prepare(std::vector<pollfd>& fds, int& timeoutMs) override {
    waits.push_back({timeoutMs, driver->resident() && !backendShown()});
    fds.push_back({-1, 0, 0});  // an fd of its own, which poll skips
    if (onWait) onWait(waits.size());
  }
  void dispatch(const std::vector<pollfd>& fds, std::size_t first) override {
    dispatchedFrom.push_back(fds.size() - first);
  }
  void showNow() override {
    ++showRequests;
    shown = driver->show();
    if (!shown) saidWhy.push_back(driver->saidWhy());
  }
  void inputSeen() override {
    ++dismissals;
    driver->hide();
    shown = false;
  }
  void end() override { ++ends; }
  bool backendShown() const { return shown; }

  struct Wait {
    int timeoutMs;
    bool hidden;
  };
  SaverDriver* driver = nullptr;
  std::function<void(std::size_t)> onWait;
  std::vector<Wait> waits;
  std::vector<std::size_t> dispatchedFrom;
  bool shown = false;
  std::vector<bool> saidWhy;  // after each showing that failed
  int showRequests = 0;
  int dismissals = 0;
  int ends = 0;
};

// Hidden, the driver waits with no timeout at all (no clock, nothing to draw); SIGUSR2 asks the
// resident to show; input that ends a saver ends only the showing, as does a view that cannot
// follow a change; the clock starts again with the next showing's view.
TEST(SaverDriverTest, AResidentModeShowsAndHidesViewsAndWaitsWithoutATimeoutBetween) {
  Options options;
  ScriptedResident resident;
  SaverDriver driver(resident);
  FakeBackend backend(driver);
  int dismissedAtFrame = 0;
  resident.onWait = [&](std::size_t wait) {
    if (wait == 1) raise(SIGUSR2);
    if (wait > 1 && resident.waits.back().hidden) {
      if (resident.dismissals == 1) raise(SIGUSR2);  // a second showing
      if (resident.dismissals == 2) raise(SIGTERM);
    }
  };
  backend.onFrame = [&](int frame) {
    if (frame == 3) {
      driver.inputEnds();
      dismissedAtFrame = frame;
    }
    if (frame == 6) driver.fail(kExitUsage);
  };
  const int status = driver.run(options, backend);
  EXPECT_EQ(status, kExitSuccess);
  EXPECT_EQ(driver.stopSignal(), SIGTERM);
  EXPECT_EQ(resident.showRequests, 2);
  EXPECT_EQ(backend.showings, 2);
  EXPECT_EQ(resident.dismissals, 2);
  EXPECT_EQ(dismissedAtFrame, 3);
  EXPECT_EQ(backend.frames, 6);  // none while hidden
  EXPECT_EQ(resident.ends, 1);
  for (const auto& wait : resident.waits) {
    if (wait.hidden) {
      EXPECT_EQ(wait.timeoutMs, -1);
    }
  }
  // Its own fds came back to it after each wait.
  ASSERT_FALSE(resident.dispatchedFrom.empty());
  EXPECT_EQ(resident.dispatchedFrom.front(), 1u);
}

// A showing whose views cannot be made leaves nothing shown and the mode running.
TEST(SaverDriverTest, AResidentShowingThatFailsLeavesNoViewAndKeepsRunning) {
  Options options;
  ScriptedResident resident;
  SaverDriver driver(resident);
  FakeBackend backend(driver);
  backend.failShowing = true;
  resident.onWait = [&](std::size_t wait) {
    if (wait == 1) raise(SIGUSR2);
    if (wait == 2) raise(SIGTERM);
  };
  EXPECT_EQ(driver.run(options, backend), kExitSuccess);
  EXPECT_EQ(backend.showings, 1);
  EXPECT_FALSE(resident.shown);
  EXPECT_EQ(backend.frames, 0);
  EXPECT_EQ(resident.waits.size(), 2u);
  EXPECT_EQ(resident.waits.back().timeoutMs, -1);
}

// A showing that fails is said once per cause, by the backend's own line (the watcher adds none
// of its own then), and again only after a showing succeeded.
TEST(SaverDriverTest, AResidentShowingsFailureIsSaidOncePerCauseUntilOneSucceeds) {
  testing::LogCapture log;
  Options options;
  ScriptedResident resident;
  SaverDriver driver(resident);
  FakeBackend backend(driver);
  backend.failShowing = true;
  backend.failLine = "no view here";
  // Two failures, a showing that succeeds and ends on input, one more failure.
  resident.onWait = [&](std::size_t) {
    if (!resident.waits.back().hidden) return;
    if (resident.showRequests == 2) backend.failShowing = false;
    if (resident.showRequests == 3 && resident.dismissals == 1) backend.failShowing = true;
    raise(resident.showRequests < 4 ? SIGUSR2 : SIGTERM);
  };
  backend.onFrame = [&](int frame) {
    if (frame == 1) driver.inputEnds();
  };
  EXPECT_EQ(driver.run(options, backend), kExitSuccess);
  EXPECT_EQ(resident.showRequests, 4);
  EXPECT_EQ(resident.dismissals, 1);
  EXPECT_EQ(resident.saidWhy, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(log.count("quorvane: no view here"), 2u);
}

TEST(HostedViewTest, AViewDrawingIntoABufferGetsItsOwnMemoryWithItsPicture) {
  auto view = ScreenSaverView::make<CountingView>({{0, 0}, {4, 3}}, false);
  GraphicsContext& canvas = view->graphicsContext();
  cairo_surface_t* buffer = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 3);
  ASSERT_TRUE(canvas.adoptSurface(buffer, false));
  cairo_surface_flush(buffer);
  auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(buffer));
  pixels[5] = 0x00123456;
  cairo_surface_mark_dirty(buffer);

  cairo_surface_t* other = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 4, 3);
  EXPECT_TRUE(moveToOwnMemory(canvas, other));  // not its buffer: nothing to do
  EXPECT_EQ(canvas.surface(), buffer);

  EXPECT_TRUE(moveToOwnMemory(canvas, buffer));
  EXPECT_NE(canvas.surface(), buffer);
  cairo_surface_flush(canvas.surface());
  const auto* own =
      reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(canvas.surface()));
  EXPECT_EQ(own[5] & 0xffffff, 0x123456u);
  cairo_surface_destroy(other);
  cairo_surface_destroy(buffer);
}

TEST(HostedViewTest, NoMemoryForItsOwnIsReportedAndTheViewKeepsItsBuffer) {
  // Wider than any image surface: what is made for it is cairo's error surface, as with no
  // memory.
  GraphicsContext canvas(kMaxSurfaceSide + 1, 1);
  cairo_surface_t* buffer = canvas.surface();
  EXPECT_FALSE(moveToOwnMemory(canvas, buffer));
  EXPECT_EQ(canvas.surface(), buffer);
}

}  // namespace
}  // namespace quorvane
