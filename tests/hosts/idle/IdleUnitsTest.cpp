// The idle mode's parts that need no display: the value parsers, the watcher's states against a
// source of the test's own (inhibits, a saver that fails to start, a source that vanishes, the
// lock command), and the control socket.
#include <glib-unix.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "hosts/common/ExitStatus.h"
#include "hosts/common/IdleValues.h"
#include "hosts/idle/ControlSocket.h"
#include "hosts/idle/IdleWatcher.h"
#include "hosts/idle/MainContextPoll.h"
#include "platform/Log.h"

namespace quorvane::idle {
namespace {

using namespace std::chrono_literals;

// Checks value parsing, the watcher, the control socket and the poll bridge without a display. In
// the watcher tests, FakeSource keeps the event sink it is given at start, the test body calls
// idle, active or vanished on it, and FakeDisplay writes each resulting show or hide to a string
// that is compared in order. Timers, child processes and socket requests depend on the default
// GLib main context, so those tests turn it with spin while they wait. Log lines are caught
// through a sink, with stderr and syslog off for the duration.
TEST(IdleValues, SecondsFromOneToADay) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> idle;
    std::optional<std::uint32_t> lockAfter;
  };
  const Case cases[] = {
      {"1", 1, 1},
      {"300", 300, 300},
      {"86400", 86400, 86400},
      {"0", std::nullopt, 0},
      {"86401", {}, {}},
      {"-5", {}, {}},
      {"+5", {}, {}},
      {" 5", {}, {}},
      {"5s", {}, {}},
      {"", {}, {}},
      {"1.5", {}, {}},
      {"abc", {}, {}},
      {"99999999999999999999", {}, {}},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(parseIdleSeconds(c.text, &error), c.idle) << '"' << c.text << '"';
    if (!c.idle) {
      EXPECT_NE(error.find("--idle takes whole seconds from 1 to 86400"), std::string::npos)
          << error;
      // The message quotes the rejected text, so the empty input must appear as a bare pair of
      // quotes.
      EXPECT_NE(error.find(std::string("\"") + c.text + "\""), std::string::npos) << error;
    }
    // The two parsers differ only at 0: an idle time must be at least 1, while a lock delay of 0
    // is valid. This call shares the error string, so it comes after the checks on the idle
    // message.
    EXPECT_EQ(parseLockAfter(c.text, &error), c.lockAfter) << '"' << c.text << '"';
  }
}

TEST(IdleValues, LockCommandIsSplitAsAShellWould) {
  std::string error;
  EXPECT_EQ(parseLockCommand(kDefaultLockCommand, &error),
            (std::vector<std::string>{"loginctl", "lock-session"}));
  // Single quotes, double quotes and a backslashed space each keep a blank inside one argument, so
  // this line gives five arguments.
  EXPECT_EQ(parseLockCommand("swaylock -c '00 00' \"a b\" c\\ d", &error),
            (std::vector<std::string>{"swaylock", "-c", "00 00", "a b", "c d"}));
  for (const char* bad : {"", "   ", "locker 'unclosed"}) {
    // Cleared each round, so that a message from the previous bad value cannot satisfy the check
    // below.
    error.clear();
    EXPECT_EQ(parseLockCommand(bad, &error), std::nullopt) << bad;
    EXPECT_NE(error.find("--lock-command"), std::string::npos) << error;
  }
}

class FakeSource final : public IdleSource {
 public:
  std::string name() const override { return "fake"; }
  bool start(std::uint32_t timeoutMs, IdleEvents& events, std::string*) override {
    timeoutMs_ = timeoutMs;
    // The tests play the source through this pointer. It is null until the watcher starts, which
    // the Watching constructor sees to.
    events_ = &events;
    return true;
  }
  void expectActivity() override { ++expected_; }
  IdleEvents* events_ = nullptr;
  std::uint32_t timeoutMs_ = 0;
  int expected_ = 0;
};

class FakeDisplay final : public SaverDisplay {
 public:
  bool show() override {
    log_ += failing_ > 0 ? "show-failed " : "show ";
    // The count is tested before it drops: with failing_ at 2, two calls return false, the third
    // finds 0 and succeeds, and later calls find negative values and succeed too. The log line
    // above must read the count before this changes it.
    return failing_-- <= 0;
  }
  void hide() override { log_ += "hide "; }
  std::string log_;
  int failing_ = 0;
};

// Runs the default main context until `done` or the timeout; true when done.
bool spin(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so one that already holds returns true without
  // turning the context. A condition that is never true makes this a plain delay during which
  // timers still run.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE keeps the iteration from blocking when no source is ready, so the condition and the
    // deadline are looked at again after each 5 ms sleep.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Member order matters here: source, display and inhibitor come before the watcher that uses them,
// and lines before the sink that appends to it, so each exists before its user and is destroyed
// after it. The inhibitor is read through a callback, so a test can change it at any time.
struct Watching {
  explicit Watching(WatcherConfig config = {})
      : watcher(
            source, display, [this] { return inhibitor; }, std::move(config)),
        sink(log::addSink([this](std::string_view line) { lines.emplace_back(line); })) {
    log::setStderrEnabled(false);
    log::setSyslogEnabled(false);
    std::string why;
    // Started only after the sink is in place, so anything logged during the start is also caught
    // in lines.
    EXPECT_TRUE(watcher.start(&why));
  }
  ~Watching() {
    log::setStderrEnabled(true);
    log::setSyslogEnabled(true);
  }
  FakeSource source;
  FakeDisplay display;
  std::string inhibitor;
  IdleWatcher watcher;
  std::vector<std::string> lines;
  log::SinkToken sink;
};

TEST(IdleWatcher, ShowsAtIdleHidesAtInputAndShowsAgain) {
  Watching w(WatcherConfig{.idleSeconds = 42, .lockAfterSeconds = {}, .lockCommand = {}});
  // The source is given milliseconds: 42 seconds become 42000.
  EXPECT_EQ(w.source.timeoutMs_, 42000u);
  w.source.events_->active();  // input while waiting changes nothing
  w.source.events_->idle();
  w.source.events_->idle();  // a second idle while showing does not stack a second saver
  EXPECT_EQ(w.watcher.state(), IdleWatcher::State::Showing);
  w.source.events_->active();
  w.source.events_->idle();
  w.watcher.inputSeen();  // the view ended on a key before the source said so
  EXPECT_EQ(w.display.log_, "show hide show hide ");
  EXPECT_EQ(w.watcher.state(), IdleWatcher::State::Waiting);
}

TEST(IdleWatcher, AnInhibitKeepsItAwayUntilReleasedWhileIdle) {
  Watching w;
  w.inhibitor = "a video";
  w.source.events_->idle();
  EXPECT_EQ(w.display.log_, "");
  w.inhibitor.clear();
  // The source sends no second idle here. The watcher remembers the one the inhibit held back and
  // shows the saver on release.
  w.watcher.inhibitReleased();
  EXPECT_EQ(w.display.log_, "show ");
  w.source.events_->active();
  // Released after the user came back: nothing to show until the next idle.
  w.inhibitor = "a video";
  w.source.events_->idle();
  // This input cancels the held idle, so the release below adds nothing to the log.
  w.source.events_->active();
  w.inhibitor.clear();
  w.watcher.inhibitReleased();
  EXPECT_EQ(w.display.log_, "show hide ");
}

TEST(IdleWatcher, ActivateShowsDespiteInhibitsAndAsksForActivity) {
  Watching w;
  w.inhibitor = "a presentation";
  w.watcher.activate();
  w.watcher.activate();
  EXPECT_EQ(w.display.log_, "show ");
  // Only the activate that brought the saver up asks the source to expect activity; the repeated
  // one changes nothing.
  EXPECT_EQ(w.source.expected_, 1);
  w.watcher.deactivate();
  w.watcher.deactivate();
  EXPECT_EQ(w.display.log_, "show hide ");
}

TEST(IdleWatcher, ASaverThatFailsIsTriedAgainAndSaidOnce) {
  Watching w;
  // Rounds one and two fail and round three succeeds. Input after a failed show logs no hide,
  // since nothing was up, and the two failures together give a single log line.
  w.display.failing_ = 2;
  for (int i = 0; i < 3; ++i) {
    w.source.events_->idle();
    w.source.events_->active();
  }
  EXPECT_EQ(w.display.log_, "show-failed show-failed show hide ");
  ASSERT_EQ(w.lines.size(), 1u);
  EXPECT_NE(w.lines[0].find("could not start"), std::string::npos) << w.lines[0];
}

TEST(IdleWatcher, AVanishedSourceTakesTheSaverDown) {
  Watching w;
  bool called = false;
  w.watcher.onLost([&] { called = true; });
  w.source.events_->idle();
  w.source.events_->vanished("the compositor is gone");
  EXPECT_TRUE(called);
  EXPECT_EQ(w.watcher.lost(), "the compositor is gone");
  // Once the source is lost, neither an idle nor an explicit activate may bring the saver back, so
  // the log ends at the hide caused by the loss.
  w.source.events_->idle();
  w.watcher.activate();
  EXPECT_EQ(w.display.log_, "show hide ");
}

TEST(IdleWatcher, TheLockCommandRunsOnceShownAndAFailureIsOneLine) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("quorvane-lock-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string mark = (dir / "locked").string();
  struct Case {
    std::vector<std::string> command;
    bool runs;
    const char* line;  // part of the one fault line, or none
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "touch " + mark}, true, nullptr},
      {{"/bin/sh", "-c", "touch " + mark + "; exit 3"}, true, "failed (exit status 3)"},
      {{"/nonexistent/locker"}, false, "cannot run the lock command /nonexistent/locker"},
  };
  for (const Case& c : cases) {
    // Each case must start without the mark, or the file touched by the previous one would count
    // as this command having run.
    std::filesystem::remove(mark);
    Watching w(WatcherConfig{.idleSeconds = 300, .lockAfterSeconds = 0, .lockCommand = c.command});
    w.source.events_->idle();
    // When the command should run, 5 s is only an upper bound. When it should not, the full 500 ms
    // pass before its absence counts.
    EXPECT_EQ(spin([&] { return std::filesystem::exists(mark); }, c.runs ? 5s : 500ms), c.runs);
    // A failing exit status is known only after the mark exists, so the fault line gets a wait of
    // its own. The case without a fault waits 500 ms for a line that must not come.
    spin([&] { return !w.lines.empty(); }, c.line == nullptr ? 500ms : 5s);
    if (c.line == nullptr) {
      EXPECT_TRUE(w.lines.empty()) << w.lines[0];
    } else {
      ASSERT_EQ(w.lines.size(), 1u) << c.command[0];
      EXPECT_NE(w.lines[0].find(c.line), std::string::npos) << w.lines[0];
    }
    // The saver goes on under a lock that failed.
    EXPECT_EQ(w.watcher.state(), IdleWatcher::State::Showing);
  }
  std::filesystem::remove_all(dir);
}

TEST(IdleWatcher, InputBeforeTheLockDelayCancelsTheLock) {
  const auto mark =
      std::filesystem::temp_directory_path() / ("quorvane-nolock-" + std::to_string(getpid()));
  Watching w(WatcherConfig{.idleSeconds = 300,
                           .lockAfterSeconds = 1,
                           .lockCommand = {"/bin/sh", "-c", "touch " + mark.string()}});
  w.source.events_->idle();
  w.source.events_->active();
  // Waits twice the one-second lock delay with the context running, so a lock timer left pending
  // would fire and create the mark.
  spin([] { return false; }, 2s);
  EXPECT_FALSE(std::filesystem::exists(mark));
  std::filesystem::remove(mark);
}

TEST(IdleWatcher, TheSessionLockTakesItDownAndKeepsItAwayUntilUnlocked) {
  const auto mark =
      std::filesystem::temp_directory_path() / ("quorvane-underlock-" + std::to_string(getpid()));
  // A mark left under the same process id by an earlier run would look like a lock command that
  // ran.
  std::filesystem::remove(mark);
  Watching w(WatcherConfig{.idleSeconds = 300,
                           .lockAfterSeconds = 1,
                           .lockCommand = {"/bin/sh", "-c", "touch " + mark.string()}});
  w.source.events_->idle();
  // The locker reports the lock before the lock delay: down, and no lock command after it.
  w.watcher.sessionLocked(true);
  EXPECT_EQ(w.display.log_, "show hide ");
  // Half a second past the lock delay, so a timer that outlived the session lock would show
  // itself.
  spin([] { return false; }, 1500ms);
  EXPECT_FALSE(std::filesystem::exists(mark));
  // Neither an idle nor an activate shows it under the lock.
  w.source.events_->active();
  w.source.events_->idle();
  w.watcher.activate();
  EXPECT_EQ(w.display.log_, "show hide ");
  // An activate refused under the lock must not ask the source for activity either.
  EXPECT_EQ(w.source.expected_, 0);
  // Unlocked: the user's input, then the next idle, shows it again.
  w.watcher.sessionLocked(false);
  w.source.events_->active();
  w.source.events_->idle();
  EXPECT_EQ(w.display.log_, "show hide show ");
  std::filesystem::remove(mark);
}

TEST(IdleWatcher, AnIdleHeldByAnInhibitIsForgottenWhenTheLockComes) {
  Watching w;
  w.inhibitor = "a video";
  w.source.events_->idle();
  // The lock discards the held idle. Without that, the release after unlocking would show the
  // saver, as it does when no lock comes between.
  w.watcher.sessionLocked(true);
  w.watcher.sessionLocked(false);
  w.inhibitor.clear();
  w.watcher.inhibitReleased();
  EXPECT_EQ(w.display.log_, "");
}

class ControlSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = (std::filesystem::temp_directory_path() / "quorvane-runtime-XXXXXX").string();
    // mkdtemp replaces the X's in place, so runtime_ then holds the real path. It creates the
    // directory with mode 0700, which the server insists on.
    ASSERT_NE(mkdtemp(runtime_.data()), nullptr);
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    log::setStderrEnabled(false);
    log::setSyslogEnabled(false);
  }
  void TearDown() override {
    log::setStderrEnabled(true);
    log::setSyslogEnabled(true);
    std::filesystem::remove_all(runtime_);
  }
  // sendControl from another thread while this one runs the server's main context.
  int send(const std::string& verb) {
    // The request needs a thread of its own because the server answers from the context this
    // thread turns; a direct call would wait for a reply nobody is there to send.
    auto result = std::async(std::launch::async, [verb] { return sendControl(verb); });
    spin([&] { return result.wait_for(0s) == std::future_status::ready; });
    // If spin gave up after its ten seconds, this still blocks until the request has ended.
    return result.get();
  }
  std::string runtime_;
};

TEST_F(ControlSocketTest, VerbsReachTheRunningInstanceOnly) {
  std::vector<std::string> lines;
  log::SinkToken sink = log::addSink([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(send("activate"), kExitFailure);  // none runs
  std::vector<std::string> verbs;
  {
    ControlServer server([&](const std::string& verb) {
      verbs.push_back(verb);
      // The handler's result becomes the sender's exit status: false for "explode" gives
      // kExitFailure, though the verb did arrive and is recorded.
      return verb == "activate" || verb == "deactivate";
    });
    std::string why;
    ASSERT_TRUE(server.listen(&why)) << why;
    struct stat info;
    ASSERT_EQ(stat((runtime_ + "/quorvane-idle.socket").c_str(), &info), 0);
    // A second instance of the same user does not start beside the first.
    ControlServer second([](const std::string&) { return true; });
    EXPECT_FALSE(second.listen(&why));
    EXPECT_NE(why.find("already runs"), std::string::npos) << why;

    EXPECT_EQ(send("activate"), kExitSuccess);
    EXPECT_EQ(send("deactivate"), kExitSuccess);
    EXPECT_EQ(send("explode"), kExitFailure);
  }
  EXPECT_EQ(verbs, (std::vector<std::string>{"activate", "deactivate", "explode"}));
  // The socket goes with the server; a stale one left by a crash is taken over.
  EXPECT_FALSE(std::filesystem::exists(runtime_ + "/quorvane-idle.socket"));
  EXPECT_EQ(send("activate"), kExitFailure);
  // Three sends fail in this test, one before the server, "explode", and one after it, which
  // matches one log line for each.
  EXPECT_EQ(lines.size(), 3u);
}

TEST_F(ControlSocketTest, ARuntimeDirectoryOthersCanReachIsRefused) {
  // Opens the 0700 directory to group and others, which is enough for listen to refuse it.
  ASSERT_EQ(chmod(runtime_.c_str(), 0755), 0);
  ControlServer server([](const std::string&) { return true; });
  std::string why;
  EXPECT_FALSE(server.listen(&why));
  EXPECT_NE(why.find("private directory"), std::string::npos) << why;
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(server.listen(&why));
}

// The driver's own poll() runs the idle mode's sources: an fd beside one of the driver's, and a
// timer whose due time bounds the poll's timeout.
TEST(MainContextPoll, AnotherLoopsPollRunsTheContextsSources) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int reads = 0;
  const guint readable = g_unix_fd_add(
      pipeFds[0], G_IO_IN,
      +[](gint fd, GIOCondition, gpointer data) -> gboolean {
        char byte;
        // The byte has to be consumed, or the pipe would stay readable and the callback would run
        // again in the next round.
        EXPECT_EQ(read(fd, &byte, 1), 1);
        ++*static_cast<int*>(data);
        // Keeps the source attached, so the test removes it by its id at the end; the timer
        // returns G_SOURCE_REMOVE and needs no such call.
        return G_SOURCE_CONTINUE;
      },
      &reads);
  bool fired = false;
  g_timeout_add(
      150,
      +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &fired);

  MainContextPoll bridge;
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  const auto start = std::chrono::steady_clock::now();
  // The pipe is readable at once but the timer is due only after 150 ms, so it takes several
  // rounds to see both. The limit of 20 ends the loop if one never comes.
  for (int round = 0; round < 20 && !(fired && reads == 1); ++round) {
    // poll ignores a negative fd, so this entry holds the driver's place in the array without ever
    // waking it.
    std::vector<pollfd> fds = {{-1, POLLIN, 0}};  // the driver's own, quiet here
    int timeoutMs = 10000;
    // Appends the context's fds after the driver's, lowers the timeout to the next due time, and
    // returns the index of the first one added, which dispatch needs to find their results.
    const std::size_t first = bridge.prepare(fds, timeoutMs);
    EXPECT_GE(fds.size(), first + 1);
    EXPECT_LE(timeoutMs, 150);
    poll(fds.data(), fds.size(), timeoutMs);
    bridge.dispatch(fds, first);
  }
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(fired);
  // Woken by the timer's due time, not by the driver's ten-second timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Removed before the pipe is closed, so the default context is not left polling a closed fd.
  g_source_remove(readable);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace quorvane::idle
