// Fixtures for tests that run the `quorvane` executable under a display server: a child process
// with its output captured, an unprivileged user for servers that refuse root, pictures, and the
// picture a view of a given size paints, computed in this process for comparison.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// GoogleTest's, declared only: a test that uses showsPicture has it, and Xlib's macros must not
// come before its header (X11 tests include this one after Xlib).
namespace testing {
class AssertionResult;
}

namespace quorvane::testing {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A child process; stdout and stderr go to a file read back by output().
class Child {
 public:
  // Environment entries with an empty value are removed.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        std::function<void()> beforeExec = {});
  ~Child();  // kills it if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The wait status once it ended within the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  void signal(int signo);
  // Gives it `grace` to end (after a stop signal or command of the caller's), then SIGKILL.
  void endWithin(std::chrono::milliseconds grace);
  std::string output() const;
  std::vector<std::string> outputLines() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string outputPath_;
};

std::string quorvaneBinary();
// The command line of `quorvane` with these options and then the settings.
std::vector<std::string> quorvaneCommand(std::vector<std::string> options,
                                         const std::vector<std::string>& settings);

// Runs a helper program (xscreensaver-command, swaymsg, grim, wtype) to its end, within 20 s;
// true when it exited with 0. Its output goes to `output` when given.
bool runToSuccess(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& env,
                  std::function<void()> beforeExec = {}, std::string* output = nullptr);

// A client's environment takes its scale from the display server only, not from the desktop
// that runs the tests: QUORVANE_SCALE and GDK_SCALE are removed unless `env` sets them.
std::map<std::string, std::string> withoutDesktopScale(std::map<std::string, std::string> env);

// A fresh directory /tmp/<prefix>-XXXXXX with `mode`, owned by uid and gid (the server's user);
// empty, with the reason in `why`, when it cannot be made.
std::string makeDirectoryFor(const std::string& prefix, uid_t uid, gid_t gid, mode_t mode,
                             std::string* why);

// Whether a wait status is an exit with `code`, or death by `signo`.
bool exitedWith(std::optional<int> status, int code);
bool killedBy(std::optional<int> status, int signo);
// The lines of the child's output that the host wrote ("quorvane: ..."), not the view's log.
std::vector<std::string> hostLines(const Child& child);

// The system user that servers refusing root (XScreenSaver, sway) run as under root.
inline constexpr const char* kTestUser = "quorvane-test";
// Our own uid and gid, or under root those of kTestUser, made on first use; none (with `why`)
// when it cannot be made.
std::optional<std::pair<uid_t, gid_t>> unprivilegedUser(std::string* why);
// Runs in a child before exec: becomes that user, and dies with the test.
std::function<void()> asUser(uid_t uid, gid_t gid);

// The live (not zombie) processes whose environment holds `entry` ("NAME=value", e.g. a test's
// own XDG_RUNTIME_DIR), and, when `executable` is given, that run it (/proc/PID/exe): what a
// test started, however deep below its own children, and not what tests beside it run.
std::set<pid_t> processesWith(const std::string& entry, const std::string& executable = "");

// Polls until check() holds or the timeout passes; true when it held.
bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& check);

// Pixels as 0xRRGGBB, row by row from the top.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  Picture crop(int x, int y, int w, int h) const;
  bool operator==(const Picture&) const = default;
  // Pixels whose channels spread by 100 or more of 255: bar colours, not black or grey text.
  std::size_t saturatedCount() const;
  bool writePng(const std::string& path) const;
  // A PNG file's pixels (as a screenshot tool writes them), or none.
  static std::optional<Picture> readPng(const std::string& path);
};

// Polls `capture` until it shows `expected` (at x, y of a larger capture; or exactly, when no
// place is given) within the timeout. On failure both pictures are saved as
// <savedAs>-shown.png and <savedAs>-expected.png, and the message names `what` and that place.
struct At {
  int x = 0;
  int y = 0;
};
::testing::AssertionResult showsPicture(const std::function<std::optional<Picture>()>& capture,
                                        const Picture& expected, std::optional<At> at,
                                        std::chrono::milliseconds timeout, const std::string& what,
                                        const std::string& savedAs);

// The views a host makes, one per size in pixels at `scale` device pixels per point, in this
// process: seeded with `seed`, the settings as one-run overrides, the first frame of each drawn
// as it is made and then every frame stepped view after view, until every view holds a finished
// picture. Returns those pictures.
struct Settings {
  std::int64_t animationType = 0;
  std::int64_t barCount = 5;
  std::int64_t colorScheme = 3;
};
// Sizes are in pixels; each view has `scale` device pixels per point.
std::vector<Picture> heldPictures(std::uint32_t seed, const Settings& settings,
                                  const std::vector<std::pair<int, int>>& sizes, double scale = 1);
// The same for views whose sizes are in points, as `render`'s --size: each picture has the
// whole pixels that cover its view.
std::vector<Picture> heldPicturesInPoints(std::uint32_t seed, const Settings& settings,
                                          const std::vector<std::pair<double, double>>& points,
                                          double scale);
// The frames of a view of `size` pixels made and stepped the same way (an animation that never
// holds, as the slides), each a full repaint, searched in their order: the screenshots of one
// run, taken one after another, are found one after another.
class ViewFrames {
 public:
  ViewFrames(std::uint32_t seed, const Settings& settings, std::pair<int, int> size, double scale);
  ~ViewFrames();
  ViewFrames(const ViewFrames&) = delete;
  ViewFrames& operator=(const ViewFrames&) = delete;
  // Steps the view on until it shows `shot`, pixel for pixel, at frame `last` at the latest (0
  // is its first frame): that frame's number, else none.
  std::optional<int> find(const Picture& shot, int last);

 private:
  struct Run;
  std::unique_ptr<Run> run_;
};
// The command-line options of the same run.
std::vector<std::string> settingsArgs(std::uint32_t seed, const Settings& settings);

}  // namespace quorvane::testing
