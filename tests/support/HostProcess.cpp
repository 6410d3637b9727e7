/*
 * Runs programs as child processes with captured output, and draws in this process the pictures
 * their screenshots are compared with. A command line from quorvaneCommand and settingsArgs goes
 * to Child, whose wait status is judged by exitedWith or killedBy. Screenshots become Picture
 * values, which showsPicture polls against an expected picture and ViewFrames searches for frame
 * by frame. The drawing side depends on process-wide state (setting overrides, the random()
 * sequence, the log switch) that OneRun holds while its views live, so two such runs must not
 * overlap.
 */
#include "support/HostProcess.h"

#include <cairo.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/Log.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/QuorvaneView.h"
#include "saver/Settings.h"

// POSIX leaves this declaration to the program; it stands outside the namespaces so that it names
// the C library's variable.
extern char** environ;

namespace quorvane::testing {

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             std::function<void()> beforeExec) {
  // mkstemp writes the final name over the X's, so this is a writable array and is copied only
  // afterwards.
  char path[] = "/tmp/quorvane-child-XXXXXX";
  const int out = mkstemp(path);
  outputPath_ = path;
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    // A name in `env` drops the inherited entry even when its new value is empty: {"GDK_SCALE",
    // ""} is skipped here and not added below, so the child has no GDK_SCALE at all.
    if (env.count(key) == 0) environment.push_back(entry);
  }
  for (const auto& [key, value] : env) {
    if (!value.empty()) environment.push_back(key + "=" + value);
  }
  // These point into the strings of `argv` and `environment`, which must stay unchanged until
  // execve.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // Both descriptors share one file offset, so stdout and stderr follow each other in the file
    // instead of overwriting one another.
    dup2(out, 1);
    dup2(out, 2);
    ::signal(SIGPIPE, SIG_DFL);
    // Runs after the redirection, so what it prints is captured, and only in the child, so a
    // change of user leaves the test process as it was.
    if (beforeExec) beforeExec();
    // execve does not search PATH, so argv[0] has to be a path. It returns only on failure.
    execve(args[0], args.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time.
    _exit(127);
  }
  close(out);
}

Child::~Child() {
  // Without a stored status the child has not been reaped, so the pid is still its own, even if it
  // has ended. Once reaped, the number may belong to another process.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  unlink(outputPath_.c_str());
}

// The result is the raw wait status, not the exit code: on Linux an exit with 1 gives 256. A child
// can be reaped only once, so the status is kept and later calls return it at once.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!status_) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = status;
      break;
    }
    // Tested after waitpid, so a timeout of 0 still looks once.
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(1ms);
  }
  return status_;
}

// Also reaps a child that has ended, through wait, and so stores its status.
bool Child::running() {
  return !wait(0ms);
}

void Child::signal(int signo) {
  kill(pid_, signo);
}

void Child::endWithin(std::chrono::milliseconds grace) {
  if (wait(grace)) return;
  kill(pid_, SIGKILL);
  // SIGKILL cannot be caught; this wait collects the status, so that later calls see death by
  // signal.
  wait(10s);
}

std::string Child::output() const {
  // Opened afresh on each call, so it can be read while the child runs and gives what has been
  // written so far.
  std::ifstream in(outputPath_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Child::outputLines() const {
  std::vector<std::string> lines;
  std::istringstream in(output());
  // A last line without a newline is returned too, so a running child may yield half a line at the
  // end.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string quorvaneBinary() {
  return QUORVANE_BINARY;
}

std::vector<std::string> quorvaneCommand(std::vector<std::string> options,
                                         const std::vector<std::string>& settings) {
  std::vector<std::string> argv = {quorvaneBinary()};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), settings.begin(), settings.end());
  return argv;
}

bool runToSuccess(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& env, std::function<void()> beforeExec,
                  std::string* output) {
  Child command(argv, env, std::move(beforeExec));
  // After a timeout there is no status, which exitedWith takes as failure; the child is then
  // killed as `command` goes out of scope.
  const std::optional<int> status = command.wait(20s);
  if (output != nullptr) *output = command.output();
  return exitedWith(status, 0);
}

std::map<std::string, std::string> withoutDesktopScale(std::map<std::string, std::string> env) {
  // emplace leaves an existing key alone, so a caller's own value wins; the empty value makes
  // Child remove the variable.
  env.emplace("QUORVANE_SCALE", "");
  env.emplace("GDK_SCALE", "");
  return env;
}

std::string makeDirectoryFor(const std::string& prefix, uid_t uid, gid_t gid, mode_t mode,
                             std::string* why) {
  std::string dir = "/tmp/" + prefix + "-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    *why = "cannot make a directory /tmp/" + prefix + "-*";
    return {};
  }
  // mkdtemp creates the directory with mode 0700; chmod sets the wanted mode regardless of the
  // umask.
  if (chmod(dir.c_str(), mode) != 0 || chown(dir.c_str(), uid, gid) != 0) {
    *why = "cannot hand " + dir + " to its user";
    rmdir(dir.c_str());
    return {};
  }
  return dir;
}

bool exitedWith(std::optional<int> status, int code) {
  // WEXITSTATUS means something only after WIFEXITED, and holds just the low 8 bits, so `code`
  // must be within 0 to 255.
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// False for a child that catches the signal and then exits by itself: that is an exit, not a death
// by signal.
bool killedBy(std::optional<int> status, int signo) {
  return status && WIFSIGNALED(*status) && WTERMSIG(*status) == signo;
}

std::vector<std::string> hostLines(const Child& child) {
  std::vector<std::string> lines = child.outputLines();
  // rfind with position 0 can match only at the start of the line, so the prefix further along
  // does not count.
  std::erase_if(lines, [](const std::string& line) { return line.rfind("quorvane: ", 0) != 0; });
  return lines;
}

std::optional<std::pair<uid_t, gid_t>> unprivilegedUser(std::string* why) {
  if (getuid() != 0) return std::make_pair(getuid(), getgid());
  if (getpwnam(kTestUser) == nullptr) {
    const int status = std::system(
        "useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "
        "quorvane-test >/dev/null 2>&1");
    (void)status;  // another test run may have made it meanwhile; look again
  }
  const passwd* user = getpwnam(kTestUser);
  if (user == nullptr) {
    *why = "cannot create the unprivileged user quorvane-test (useradd failed)";
    return std::nullopt;
  }
  // The record lies in storage the C library reuses, so the ids are returned by value.
  return std::make_pair(user->pw_uid, user->pw_gid);
}

std::function<void()> asUser(uid_t uid, gid_t gid) {
  return [uid, gid] {
    // Groups go first and the uid last, because after setuid the process lacks the privilege to
    // change its groups. A process already running as `uid` skips all three, since setgroups would
    // fail without root. Status 126 tells this failure from execve's 127.
    if (getuid() != uid && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) {
      _exit(126);
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // after setuid, which clears it
  };
}

// The rectangle must lie inside the picture, as at() checks no bounds. crop(2, 1, 3, 2) takes
// columns 2 to 4 of rows 1 and 2, six pixels.
Picture Picture::crop(int x, int y, int w, int h) const {
  Picture part{w, h, {}};
  part.pixels.reserve(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) part.pixels.push_back(at(col, row));
  }
  return part;
}

std::size_t Picture::saturatedCount() const {
  return static_cast<std::size_t>(std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) {
    const int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff),
              b = static_cast<int>(p & 0xff);
    // 0xC86432 is 200, 100, 50: a spread of 150, so it counts. Grey 0x808080 has a spread of 0.
    return std::max({r, g, b}) - std::min({r, g, b}) >= 100;
  }));
}

std::optional<Picture> Picture::readPng(const std::string& path) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  std::optional<Picture> picture;
  // On failure cairo returns a surface in an error state, not null, so the status decides and the
  // surface is destroyed either way.
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(image);
    picture =
        Picture{cairo_image_surface_get_width(image), cairo_image_surface_get_height(image), {}};
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < picture->height; ++y) {
      // Rows start `stride` bytes apart, which may be more than width * 4.
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
      // The top byte is alpha or unused, depending on the format; clearing it lets pictures
      // compare by colour alone.
      for (int x = 0; x < picture->width; ++x) picture->pixels.push_back(row[x] & 0xffffffu);
    }
  }
  cairo_surface_destroy(image);
  return picture;
}

::testing::AssertionResult showsPicture(const std::function<std::optional<Picture>()>& capture,
                                        const Picture& expected, std::optional<At> at,
                                        std::chrono::milliseconds timeout, const std::string& what,
                                        const std::string& savedAs) {
  // Kept outside the lambda so that the final capture can be saved after a failure.
  std::optional<Picture> last;
  const bool ok = waitUntil(timeout, [&] {
    last = capture();
    if (!last) return false;
    if (!at) return *last == expected;
    // The size tests come first to keep crop within bounds: 100x50 expected at 10, 20 needs a
    // capture of at least 110x70.
    return last->width >= at->x + expected.width && last->height >= at->y + expected.height &&
           last->crop(at->x, at->y, expected.width, expected.height) == expected;
  });
  if (ok) return ::testing::AssertionSuccess();
  if (last) last->writePng(savedAs + "-shown.png");
  expected.writePng(savedAs + "-expected.png");
  return ::testing::AssertionFailure()
         << what << " did not show the view's picture (saved " << savedAs << "-*.png)";
}

bool Picture::writePng(const std::string& path) const {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    // Each pixel is already in RGB24's layout, whose top byte is ignored, so whole rows are
    // copied; they go one at a time because of the stride.
    std::memcpy(data + y * stride, &pixels[static_cast<std::size_t>(y * width)],
                static_cast<std::size_t>(width) * 4);
  }
  // Cairo has to be told that the pixels were changed without its drawing calls.
  cairo_surface_mark_dirty(surface);
  const bool ok = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

std::set<pid_t> processesWith(const std::string& entry, const std::string& executable) {
  std::set<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  const auto readAll = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  while (const dirent* item = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(item->d_name));
    // atoi gives 0 for entries that are not processes, such as "meminfo" or "self".
    if (pid <= 0 || pid == getpid()) continue;
    const std::string base = "/proc/" + std::string(item->d_name);
    if (!executable.empty()) {
      std::error_code error;
      const std::filesystem::path exe = std::filesystem::read_symlink(base + "/exe", error);
      // The link holds a resolved path, so `executable` is resolved before comparing. A process
      // whose link cannot be read is left out.
      if (error || exe != std::filesystem::weakly_canonical(executable, error)) continue;
    }
    const std::string stat = readAll(base + "/stat");
    // The state follows the name in parentheses, so ") Z" marks a zombie; an empty text means the
    // process went away during the scan.
    if (stat.empty() || stat.find(") Z") != std::string::npos) continue;
    // Entries end in NUL and are compared whole, so "A=1" does not match "A=12".
    std::istringstream vars(readAll(base + "/environ"));
    for (std::string var; std::getline(vars, var, '\0');) {
      if (var == entry) {
        found.insert(pid);
        break;
      }
    }
  }
  closedir(proc);
  return found;
}

bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& check) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (check()) return true;
    // Tested after check(), so there is at least one check even with a zero timeout, and one more
    // after a sleep that crosses the deadline.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::vector<Picture> heldPictures(std::uint32_t seed, const Settings& settings,
                                  const std::vector<std::pair<int, int>>& sizes, double scale) {
  std::vector<std::pair<double, double>> points;
  for (const auto& [w, h] : sizes) {
    const NSSize size = pointSizeFor(w, h, scale);
    points.emplace_back(size.width, size.height);
  }
  return heldPicturesInPoints(seed, settings, points, scale);
}

namespace {

// The settings as one-run overrides and the seed, for views made in this process, while it lives.
class OneRun {
 public:
  OneRun(std::uint32_t seed, const Settings& settings) {
    ScreenSaverDefaults::setOverride(MyModuleName, kAnimationTypeKey,
                                     NSNumber::numberWithLong(settings.animationType));
    ScreenSaverDefaults::setOverride(MyModuleName, kBarCountKey,
                                     NSNumber::numberWithLong(settings.barCount));
    ScreenSaverDefaults::setOverride(MyModuleName, kColorSchemeTypeKey,
                                     NSNumber::numberWithLong(settings.colorScheme));
    log::setStderrEnabled(false);  // the child's own lines are the ones that matter
    // This seeds one sequence for the whole process: any random() call between steps shifts the
    // numbers that follow.
    srandom(seed);
  }
  ~OneRun() {
    // Clears every override, not just the three set above.
    ScreenSaverDefaults::clearOverrides();
    log::setStderrEnabled(true);
  }
  // A copy's end would clear the overrides while the original still needs them.
  OneRun(const OneRun&) = delete;
  OneRun& operator=(const OneRun&) = delete;
};

std::unique_ptr<QuorvaneView> startedView(std::pair<double, double> points, double scale) {
  auto view =
      ScreenSaverView::make<QuorvaneView>({{0, 0}, {points.first, points.second}}, false, scale);
  view->viewDidMoveToWindow();
  view->startAnimation();
  return view;
}

void step(QuorvaneView& view) {
  view.animateOneFrame();
  view.displayIfNeeded();
}

Picture pictureOf(QuorvaneView& view) {
  cairo_surface_t* surface = view.graphicsContext().surface();
  // Finishes pending drawing before the pixels are read directly.
  cairo_surface_flush(surface);
  Picture picture{
      cairo_image_surface_get_width(surface), cairo_image_surface_get_height(surface), {}};
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < picture.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < picture.width; ++x) picture.pixels.push_back(row[x] & 0xffffffu);
  }
  return picture;
}

// Whether the view's surface holds `shot`, read in place: most frames differ in the first rows.
bool shows(QuorvaneView& view, const Picture& shot) {
  cairo_surface_t* surface = view.graphicsContext().surface();
  cairo_surface_flush(surface);
  // Also keeps at() below within the picture's bounds.
  if (cairo_image_surface_get_width(surface) != shot.width ||
      cairo_image_surface_get_height(surface) != shot.height) {
    return false;
  }
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < shot.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < shot.width; ++x) {
      if ((row[x] & 0xffffffu) != shot.at(x, y)) return false;
    }
  }
  return true;
}

}  // namespace

std::vector<Picture> heldPicturesInPoints(std::uint32_t seed, const Settings& settings,
                                          const std::vector<std::pair<double, double>>& points,
                                          double scale) {
  // Declared before the views, so it is destroyed after them and the overrides outlast them.
  const OneRun run(seed, settings);
  std::vector<std::unique_ptr<QuorvaneView>> views;
  for (const auto& size : points) {
    views.push_back(startedView(size, scale));
    // Each view draws its first frame before the next is made; with a shared random sequence this
    // order is part of the result.
    step(*views.back());
  }
  // The bound ends the loop for an animation that never completes; its picture is then taken as it
  // stands.
  for (int frame = 0; frame < 10000; ++frame) {
    // Views already complete keep being stepped until the last one is. With no views this holds at
    // once and the result is empty.
    if (std::all_of(views.begin(), views.end(), [](auto& v) { return v->isBarsComplete(); })) break;
    for (auto& view : views) step(*view);
  }
  std::vector<Picture> pictures;
  for (auto& view : views) pictures.push_back(pictureOf(*view));
  return pictures;
}

struct ViewFrames::Run {
  // The argument `settings` is the parameter, which hides the member of the same name being
  // initialised.
  Run(std::uint32_t seed, const Settings& settings) : settings(seed, settings) {}
  // Declared before `view`, so the overrides are set before a view exists and removed after it is
  // gone.
  OneRun settings;
  std::unique_ptr<QuorvaneView> view;
  int frame = -1;  // the frame the view holds
};

ViewFrames::ViewFrames(std::uint32_t seed, const Settings& settings, std::pair<int, int> size,
                       double scale)
    : run_(std::make_unique<Run>(seed, settings)) {
  const NSSize points = pointSizeFor(size.first, size.second, scale);
  run_->view = startedView({points.width, points.height}, scale);
  // Every fill rasterised on the whole surface: what a host shows from its damage alone must be
  // the full repaint's picture.
  run_->view->graphicsContext().setFullRepaint(true);
}

// Defined here because unique_ptr needs the complete Run to delete it, and the header only
// declares it.
ViewFrames::~ViewFrames() = default;

// The search resumes where the last call stopped and never goes back. After a match at frame 12
// the next call begins with 13, and with `last` at 12 it returns none without stepping. A failed
// search uses up the frames to `last`.
std::optional<int> ViewFrames::find(const Picture& shot, int last) {
  while (run_->frame < last) {
    step(*run_->view);
    ++run_->frame;
    if (shows(*run_->view, shot)) return run_->frame;
  }
  return std::nullopt;
}

std::vector<std::string> settingsArgs(std::uint32_t seed, const Settings& settings) {
  // Default settings with seed 7 give --seed 7 --animation-type 0 --bar-count 5 --color-scheme 3.
  return {"--seed",           std::to_string(seed),
          "--animation-type", std::to_string(settings.animationType),
          "--bar-count",      std::to_string(settings.barCount),
          "--color-scheme",   std::to_string(settings.colorScheme)};
}

}  // namespace quorvane::testing
