// The frame loop every saver host runs, written once: the signals (SIGUSR1 rebuilds the bars,
// the first other signal stops, and the process then ends by it once everything is freed), the
// one-run settings before any view, the frame clock, the 150 ms settle after a resize, the
// frame-rate meter, the frame log, the quit and fullscreen keys, and the one wait on the
// display's fd, the signal pipe and a resident mode's own fds.
//
// A backend knows one display system and nothing of the above: it connects, keeps one view per
// output (made with makeHostedView) as outputs appear, change or go, draws and presents a frame
// of every view, reads its input, and says which fd to wait on. It tells the driver what
// happened through resized(), keyPressed(), quit() and fail().
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "hosts/common/ExitStatus.h"
#include "hosts/common/FpsOverlay.h"
#include "hosts/common/FrameClock.h"
#include "hosts/common/FrameLog.h"
#include "hosts/common/SignalPipe.h"
#include "platform/Log.h"

namespace quorvane {

struct Options;
class ScreenSaverView;

// A resize is taken as finished when no new size has come for this long; only then are the
// bars rebuilt, so dragging a window edge does not restart them on every step.
constexpr std::int64_t kSettleNanos = 150'000'000;

// Keysyms of the quit and fullscreen keys: X keysyms and xkbcommon's have the same values.
enum class Keysym : std::uint32_t {
  Escape = 0xff1b,
  q = 0x0071,
  Q = 0x0051,
  F11 = 0xffc8,
};

class SaverBackend {
 public:
  SaverBackend() = default;
  SaverBackend(const SaverBackend&) = delete;
  SaverBackend& operator=(const SaverBackend&) = delete;
  virtual ~SaverBackend() = default;
  // Connects and checks what the mode needs: 0, else the exit status (kExitUsage).
  virtual int open() = 0;
  // Makes the first views and draws their first frames: 0, else the exit status.
  virtual int start() = 0;
  // Handles the events already read or queued; stops early once the driver is stopping.
  virtual void dispatch() = 0;
  // Animates and presents a frame of every view.
  virtual void drawFrame() = 0;
  // Flushes what is to be sent and tells what to wait for on the display's fd; none when
  // events came meanwhile and must be handled first.
  virtual std::optional<pollfd> prepareWait() = 0;
  // After the wait: `revents` of the display's fd (0 when the wait timed out or a signal came).
  virtual void afterWait(short revents) = 0;
  // The views, for the rebuilds that signals and resizes ask for.
  virtual std::vector<ScreenSaverView*> views() = 0;
  // The settle after a resize: true when the host has rebuilt its views itself (a view resized
  // since is made again, which no held picture delays); else the driver rebuilds their bars.
  virtual bool settle() { return false; }
  // F11 in a window of our own.
  virtual void toggleFullscreen() {}
  // The resident mode (SaverDriver::Resident): start() makes no view; these cover every screen
  // with new views (false when they could not be made) and take them down again.
  virtual bool showViews() { return false; }
  virtual void hideViews() {}
  // Whether its views see the user's input and end on it by their own rule (inputEnds): then
  // that rule, not the idle source's word, decides when a showing ends.
  virtual bool judgesInput() const { return false; }
  // After the loop, with every signal taken: whether one of them ends us.
  virtual void finish(bool endedBySignal) { (void)endedBySignal; }
};

// The idle watcher's one interface to the saver: it shows and takes down the saver, and hears
// of input that would end a saver while it shows (the watcher takes it down) and of SIGUSR2.
class SaverDisplay {
 public:
  class Watcher {
   public:
    virtual ~Watcher() = default;
    virtual void inputSeen() = 0;
    virtual void showNow() = 0;
  };
  virtual ~SaverDisplay() = default;
  // New views on every screen; false when they could not be made.
  virtual bool show() = 0;
  virtual void hide() = 0;
  // Whether the saver's own input rule ends a showing (a key, a button, motion beyond a slop);
  // else the idle source's "input again" does.
  virtual bool judgesInput() const { return false; }
  // After a show() that failed: whether a line of its own said why.
  virtual bool saidWhy() const { return false; }
  virtual void setWatcher(Watcher* watcher) { (void)watcher; }
  // While the displays are off nothing is drawn; the views stay, to take the input that ends it.
  virtual void setDrawing(bool drawing) { (void)drawing; }
};

class SaverDriver final : public SaverDisplay {
 public:
  // A mode that stays between showings (the idle watcher): its sources are waited on with the
  // display's, and it shows and hides the views through SaverDisplay.
  class Resident {
   public:
    virtual ~Resident() = default;
    // The backend is open and shows nothing: 0, else the exit status (after one line).
    virtual int begin(SaverDriver& driver) = 0;
    // Appends its fds to `fds` and folds its timeout (ms, -1 for none) into `timeoutMs`.
    virtual void prepare(std::vector<pollfd>& fds, int& timeoutMs) = 0;
    // After the wait: `fds` from `first` on are its own, with their revents.
    virtual void dispatch(const std::vector<pollfd>& fds, std::size_t first) = 0;
    // The loop ended: the views down, its sources gone.
    virtual void end() = 0;
  };

  SaverDriver();
  explicit SaverDriver(Resident& resident);
  SaverDriver(const SaverDriver&) = delete;
  SaverDriver& operator=(const SaverDriver&) = delete;

  // open, the one-run settings, start, the loop: the exit status. stopSignal() then tells
  // which signal is to end the process, or 0.
  int run(const Options& options, SaverBackend& backend);
  int stopSignal() const { return stopSignal_; }

  // What the backend tells.
  void quit() { quit_ = true; }
  // Input that ends a saver (a key, a button, motion beyond the slop): the end of the run, or
  // with a resident mode, news for its watcher (handed on after the events).
  void inputEnds();
  bool resident() const { return resident_ != nullptr; }
  // SaverDisplay, the resident mode's showings: new views on every screen, and none again (the
  // clock stops).
  bool show() override;
  void hide() override;
  bool judgesInput() const override { return backend_ != nullptr && backend_->judgesInput(); }
  bool saidWhy() const override { return saidWhy_; }
  void setWatcher(Watcher* watcher) override { watcher_ = watcher; }
  void setDrawing(bool drawing) override { paused_ = !drawing; }
  // Stops with this exit status (kExitFailure: the display is lost; kExitUsage: a view cannot
  // follow a change). The first status given stays.
  void fail(int status);
  // A view's size changed: its bars are rebuilt once no further change comes for a while.
  void resized();
  // A key in a window of our own: Esc, q and Q quit, F11 toggles fullscreen.
  void keyPressed(std::uint32_t keysym);
  // A view was made: the clock starts with the first, whose first frame was just drawn.
  void viewMade(const ScreenSaverView& view);
  bool stopping() const { return quit_ || status_ != 0 || stopSignal_ != 0; }

  FpsMeter& fpsMeter() { return fpsMeter_; }
  // The overlay's figures changed since the last frame.
  bool fpsChanged() const { return fpsChanged_; }
  FrameLog& frameLog() { return frameLog_; }

 private:
  int loop();
  void takeSignals();
  void rebuildBars();
  void wait(pollfd display, std::int64_t now);

  Resident* resident_ = nullptr;
  Watcher* watcher_ = nullptr;
  SignalPipe signals_;
  SaverBackend* backend_ = nullptr;
  bool inputPending_ = false;  // input that ends a showing, for the watcher after the events
  // The resident mode's failures are said once each, again only after a showing succeeded.
  std::optional<log::RepeatFilter> repeats_;
  bool showingFailed_ = false;
  bool saidWhy_ = false;
  std::vector<pollfd> fds_;
  bool showing_ = false;  // the resident mode's views are up
  bool paused_ = false;   // they draw nothing (the displays are off)
  std::optional<FrameClock> clock_;
  std::optional<std::int64_t> settleAt_;
  FpsMeter fpsMeter_{monotonicNow()};
  bool fpsChanged_ = false;
  FrameLog frameLog_;
  bool quit_ = false;
  int status_ = 0;
  int stopSignal_ = 0;
};

// Runs a saver: the driver first (so that a stop asked for while connecting is not lost), the
// backend made for it, then, with both gone, the end by the stop signal if one came.
int runSaver(const Options& options,
             const std::function<std::unique_ptr<SaverBackend>(SaverDriver&)>& makeBackend,
             SaverDriver::Resident* resident = nullptr);

}  // namespace quorvane
