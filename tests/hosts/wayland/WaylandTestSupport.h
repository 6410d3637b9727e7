// Fixtures for tests that run `quorvane` under a real Wayland compositor started by the test:
// sway (headless, pixman; it refuses root, so under root it runs as the unprivileged test user
// with a private 0700 XDG_RUNTIME_DIR), weston (headless), KWin (virtual, QPainter) or Mutter
// (headless), the last two as that user too, each under a D-Bus session of its own. weston and
// KWin can also run nested in a sway, whose screenshots then show their pictures. Clients run
// as root reach the compositor's socket all the same.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/PixelRect.h"
#include "support/HostProcess.h"

// Ends the test (a skip, or under CI=true a failure) when the compositor of `kind` is not
// installed: in a fixture's SetUp or a test body only (support/TestSupport.h included there).
#define QUORVANE_REQUIRE_COMPOSITOR(kind)                            \
  QUORVANE_REQUIRE(::quorvane::testing::Compositor::installed(kind), \
                   ::quorvane::testing::Compositor::missing(kind))

namespace quorvane::testing {

class Compositor {
 public:
  enum class Kind { Sway, Weston, KWin, Mutter };
  struct Config {
    Kind kind = Kind::Sway;
    int width = 640;  // of the first output, in pixels (KWin: in surface coordinates)
    int height = 360;
    std::string swayConfig;                  // more lines for sway's configuration file
    std::vector<std::string> westonOptions;  // more options for weston
    double scale = 1;                        // KWin: of its outputs
    int outputCount = 1;                     // KWin: how many outputs
    std::vector<std::pair<int, int>> monitors =
        {};  // Mutter: its virtual monitors (else width x height)
    // weston, KWin: run as a window of this sway instead of headless.
    Compositor* host = nullptr;
    // Mutter: run as a window of an Xvfb of its own (one monitor, width x height) instead of
    // headless. Headless, its seat has no keyboard or pointer, and its remote-desktop devices
    // do not give it any; nested, they reach clients through the seat it has from X.
    bool nestedInX = false;
    std::string westonIni = {};  // weston's configuration file, else none
    // sway's WLR_RENDERER, weston's --use-RENDERER, KWin's "gl" or "qpainter": else the software
    // one (pixman; KWin's QPainter).
    std::string renderer = {};
  };
  // Whether the compositor's binary (and its helpers: grim for sway's screenshots, kscreen-doctor
  // for KWin's outputs, dbus-run-session) is installed.
  static bool installed(Kind kind);
  // What of it is not installed, for a test's skip.
  static std::string missing(Kind kind);

  explicit Compositor(const Config& config);
  ~Compositor();  // stops it (SIGTERM, then SIGKILL) and removes its runtime directory
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // Set when it cannot run here: the test skips. Under CI=true a missing KWin or Mutter is a
  // failure instead: the test command must run them.
  const std::string& skipReason() const { return skipReason_; }
  // Set when setting it up failed: the test fails.
  const std::string& failure() const { return failure_; }

  // A client's environment: this compositor's socket, no X display and no scale from the
  // environment, then `extra`.
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const;
  Child& process() { return *process_; }
  Kind kind() const { return config_.kind; }
  // Runs in a child before exec: becomes the user the compositor runs as.
  std::function<void()> asItsUser() const { return asUser(uid_, gid_); }
  void kill();

  // sway only: runs swaymsg with the arguments; true when it succeeded.
  bool swaymsg(const std::vector<std::string>& args, std::string* output = nullptr);
  // The output's pixels now, or none: grim on sway, weston-screenshooter (which needs weston's
  // --debug) on weston, the X server's screen for a Mutter nested in one; `output` is sway's only,
  // as is `withCursor` (grim's -c: the cursor drawn over the picture as the user sees it).
  std::optional<Picture> screenshot(const std::string& output, bool withCursor = false);

  // KWin only: runs kscreen-doctor with the arguments (e.g. "output.2.disable"); true when it
  // succeeded.
  bool kscreenDoctor(const std::vector<std::string>& args, std::string* output = nullptr);
  // KWin and Mutter: presses and releases a key or a button, or moves the pointer by (dx, dy):
  // {"key", CODE} (KWin: an evdev code; Mutter: an X keysym), {"button", CODE} (evdev), {"motion",
  // DX, DY}; KWin also moves it to a point, {"to", X, Y}, and presses or releases a button alone,
  // {"press", CODE} and {"release", CODE}, for a drag. A Mutter nested in X takes {"to", X, Y},
  // {"button", CODE}, {"press", CODE} and {"release", CODE} from its X server's XTest instead.
  // sway: only {"motion", DX, DY}, through a virtual pointer (which, unlike its `cursor move`,
  // reaches a client while a button is down). True when it was sent.
  bool input(const std::vector<std::string>& args);
  // The compositor itself (under KWin's and Mutter's dbus-run-session, its child), or -1.
  pid_t compositorPid();
  // KWin and Mutter: the address of their D-Bus session.
  std::string sessionBus();

 private:
  Config config_;
  std::string skipReason_;
  std::string failure_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  std::filesystem::path runtime_;
  std::string socket_;
  std::unique_ptr<Child> xserver_;  // nestedInX: the Xvfb
  std::string xdisplay_;            // and its name, ":N"
  std::unique_ptr<Child> process_;
  pid_t compositorPid_ = -1;
};

// Whether the compositor runs: a failure naming what went wrong. Its binaries' absence is for
// the fixture's SetUp (or the test body) to skip on first, with QUORVANE_REQUIRE_COMPOSITOR.
::testing::AssertionResult started(const Compositor& compositor);

// Where `part` lies in `whole`, pixel for pixel, if it does anywhere.
std::optional<std::pair<int, int>> find(const Picture& whole, const Picture& part);

// A window as a screenshot shows it, for a test that drags it: where its content is, and a
// piece of its title bar (given from the content's top-left corner, off the pointer's path)
// with that screenshot's pixels.
struct ShownWindow {
  PixelRect content;
  PixelRect titlePart;
  Picture title;
};
ShownWindow shownWindow(const Picture& shot, const PixelRect& content, const PixelRect& titlePart);

// A window's protocol log (WAYLAND_DEBUG=1) shows server-side decorations: asked for, answered
// server_side, and every buffer attached to the window's own surface (at least one), none to
// a decoration's subsurface.
void expectServerSideDecorations(const std::string& log);

// From a window's protocol log (WAYLAND_DEBUG=1): each commit of its own surface (not its
// decorations' subsurfaces) that shows a buffer, when (the log's milliseconds) and its size.
struct WindowCommit {
  double ms;
  std::pair<int, int> size;
};
std::vector<WindowCommit> windowCommits(const std::string& log);
// The sizes of those buffers so far, in order, without repeats.
std::vector<std::pair<int, int>> windowBufferSizes(const std::string& log);
// The longest pause between those commits over the `span` ms from the first of a size other
// than `before` (a resize): none while the log does not reach that far yet.
std::optional<double> longestPauseAfterResize(const std::string& log, std::pair<int, int> before,
                                              double span);
// A 320x200 window resized while a grow animation holds its picture (for 100 frames, over 3 s):
// its commits go on through the 3.5 s after it, no pause of a second and a half, as the settle
// 150 ms later shows new bars; the old picture would stay to the end of the hold, uncommitted.
::testing::AssertionResult commitsGoOnAfterTheResize(Child& window);

// A client's protocol log (WAYLAND_DEBUG=1) answers every wl_pointer.enter, at least one, with
// set_cursor(that enter's serial, nil, ...): no cursor over its surface.
::testing::AssertionResult hidesThePointerAtEachEnter(const std::string& log);

// Runs `saver` (its protocol logged) with the pointer at (320, 180) of the first output, then
// moves the pointer 5 pixels, less than it takes to end the saver: every enter is answered as
// hidesThePointerAtEachEnter() says, and the saver runs on.
void expectThePointerHiddenOverTheSaver(Compositor& compositor,
                                        const std::vector<std::string>& saver);

// `bar`, cut from a screenshot over a window, is libdecor's title bar: mostly one dark colour,
// with the title and the buttons on it.
void expectLibdecorTitleBar(const Picture& bar);

// Polls `capture` until it shows `window` moved by (dx, dy), with |dx| and |dy| less than its
// content's sides: the piece of its title bar exactly there, its content there mostly bars (the
// picture animates, so it is not compared pixel for pixel), and the part of its old place that
// the move uncovered without any. On failure it says where the title bar was seen and saves the
// last capture as <savedAs>-shown.png.
::testing::AssertionResult showsMoved(const std::function<std::optional<Picture>()>& capture,
                                      const ShownWindow& window, int dx, int dy,
                                      std::chrono::milliseconds timeout,
                                      const std::string& savedAs);

// A drag, (±80, ±40), that takes a 320x200 window whose content is at (left, top) towards the
// middle of `screen`, so that it stays on it.
std::pair<int, int> dragTowardsTheMiddle(int left, int top, const PixelRect& screen);

// The end of a drag of (dx, dy) with the button still down: `window` found moved by it (see
// showsMoved), then `release`d, and found there still.
void expectMovedWhileHeldAndAfter(const std::function<std::optional<Picture>()>& capture,
                                  const ShownWindow& window, int dx, int dy,
                                  const std::function<bool()>& release, const std::string& savedAs);

// A Wayland client that gives sway's seat a keyboard and a pointer (virtual ones), so that
// clients have theirs before wtype types and before sway's `seat <name> cursor ...` commands
// move the cursor; on KWin, a fake-input device that keeps a pointer on its seat. Lives until
// destroyed.
class VirtualInput {
 public:
  explicit VirtualInput(Compositor& compositor);
  bool ready();  // true once it holds both
  Child& process() { return process_; }

 private:
  Child process_;
};

}  // namespace quorvane::testing
