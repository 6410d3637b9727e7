// The log facility: escaping of control bytes, and where each line goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace quorvane {
namespace {

// Checks log text in two stages: a table feeds escapeControlBytes directly, then fixture tests
// send messages through the log calls and compare what reaches standard error with what reaches
// the capture sink. StderrCapture swaps descriptor 2 for a temporary file or a pseudo-terminal, so
// it must exist before the message is logged, and reading its text ends the capture. The verbose,
// quiet and program-name settings outlive a single test, so the fixture puts them back on
// teardown.
TEST(EscapeControlBytes, ShowsControlBytesAsEscapesAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The explicit length 8 keeps the embedded NUL, where a plain literal would end. The byte pairs
  // c2 9b and c2 85 are escaped while c2 a0 passes, and a lone trailing c2 is left as it is. The
  // csi literal is split because \x9b31 would be read as one hex escape.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"", ""},
      {"a\nb", "a\\nb"},
      {"tab\there", "tab\\there"},
      {"\x1b[2Jclear", "\\x1b[2Jclear"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"cr\rdel\x7f", "cr\\x0ddel\\x7f"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},  // UTF-8 passes
      {"csi\xc2\x9b"
       "31m",
       "csi\\xc2\\x9b31m"},              // U+009B, a C1 CSI
      {"nel\xc2\x85", "nel\\xc2\\x85"},  // U+0085, next line
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0"},  // U+00A0 is printable
      {"trailing\xc2", "trailing\xc2"},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeControlBytes(c.in), c.out) << c.in;
}

// Points standard error at a file, or at a terminal (a pseudo-terminal), while it lives.
class StderrCapture {
 public:
  enum class Target { File, Terminal };
  explicit StderrCapture(Target target = Target::File) : saved_(dup(STDERR_FILENO)) {
    if (target == Target::File) {
      file_ = std::tmpfile();
      reader_ = dup(fileno(file_));
      // Bytes still buffered belong to the old destination, so they are flushed before descriptor
      // 2 changes.
      std::fflush(stderr);
      dup2(fileno(file_), STDERR_FILENO);
      return;
    }
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    reader_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (reader_ < 0 || grantpt(reader_) != 0 || unlockpt(reader_) != 0) return;
    const int terminal = open(ptsname(reader_), O_RDWR | O_NOCTTY);
    if (terminal < 0) return;
    termios mode{};
    tcgetattr(terminal, &mode);
    cfmakeraw(&mode);  // no \n to \r\n translation
    tcsetattr(terminal, TCSANOW, &mode);
    std::fflush(stderr);
    dup2(terminal, STDERR_FILENO);
    // Descriptor 2 now keeps the terminal side open by itself. Once restore() replaces it, that
    // side is closed and the reader can come to an end.
    close(terminal);
  }
  ~StderrCapture() {
    restore();
    if (file_ != nullptr) std::fclose(file_);
    if (reader_ >= 0) close(reader_);
  }
  // Everything written so far; standard error goes back to where it was.
  std::string text() {
    // Restoring first flushes stderr into the capture, so the last buffered bytes are there to be
    // read.
    restore();
    std::string out;
    if (file_ != nullptr) {
      std::rewind(file_);
      for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
      return out;
    }
    pollfd ready{reader_, POLLIN, 0};
    char buffer[4096];
    // Waits up to 100 ms for each chunk. With the terminal side closed, poll still reports the
    // hang-up, and the read that then yields no bytes ends the loop.
    while (poll(&ready, 1, 100) == 1) {
      const ssize_t got = read(reader_, buffer, sizeof buffer);
      if (got <= 0) break;
      out.append(buffer, static_cast<std::size_t>(got));
    }
    return out;
  }

 private:
  // Runs from both text() and the destructor; saved_ at -1 marks the work as done, so the second
  // call does nothing.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_ = nullptr;
  int reader_ = -1;
  int saved_;
};

// Standard error on, not verbose, sinks only through the capture; put back afterwards.
class LogRouting : public ::testing::Test {
 protected:
  void SetUp() override { log::setStderrEnabled(true); }
  void TearDown() override {
    log::setVerbose(false);
    log::setQuiet(false);
    log::setStderrEnabled(true);
    log::setProgramName("quorvane");
  }
  testing::LogCapture capture_;
};

TEST_F(LogRouting, EveryMessageIsOneEscapedLineOnEveryOutput) {
  StderrCapture err;
  // Holds a newline, an ESC and a BEL. Each must come out as visible text, so the only real
  // newline on standard error is the one that ends the line.
  const std::string path = "/tmp/evil\nname\x1b]0;title\x07";
  log::warning("could not save %s", path.c_str());
  const std::string expected = "could not save /tmp/evil\\nname\\x1b]0;title\\x07";
  EXPECT_EQ(err.text(), expected + "\n");
  ASSERT_EQ(capture_.lines().size(), 1u);
  EXPECT_EQ(capture_.lines()[0], expected);
}

TEST_F(LogRouting, AFaultNamesTheProgramWithItsControlBytesEscaped) {
  StderrCapture err;
  log::setProgramName("quorvane render");
  log::fault("cannot write '%s'", "a\x1b[2Jb.png");
  EXPECT_EQ(err.text(), "quorvane render: cannot write 'a\\x1b[2Jb.png'\n");
}

TEST_F(LogRouting, DiagnosticsReachStandardErrorOnlyWhenVerbose) {
  struct Case {
    StderrCapture::Target target;
    bool verbose;
    bool quiet;
    std::string expected;
  };
  const Case cases[] = {
      {StderrCapture::Target::File, false, false, "fault\nquorvane: stop\n"},  // a daemon's log
      {StderrCapture::Target::File, true, false, "diagnostic\nfault\nquorvane: stop\n"},
      {StderrCapture::Target::Terminal, false, false, "fault\nquorvane: stop\n"},  // a shell
      {StderrCapture::Target::Terminal, true, false, "diagnostic\nfault\nquorvane: stop\n"},
      {StderrCapture::Target::File, true, true, "quorvane: stop\n"},  // --quiet: faults only
      {StderrCapture::Target::Terminal, false, true, "quorvane: stop\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "terminal " << (c.target == StderrCapture::Target::Terminal) << " verbose "
                 << c.verbose << " quiet " << c.quiet);
    log::setVerbose(c.verbose);
    log::setQuiet(c.quiet);
    capture_.clear();
    StderrCapture err(c.target);
    NSLog("diagnostic");
    log::warning("fault");
    log::fault("stop");
    EXPECT_EQ(err.text(), c.expected);
    // The sinks (a host's own log, the tests) always see every line.
    EXPECT_EQ(capture_.lines(),
              (std::vector<std::string>{"diagnostic", "fault", "quorvane: stop"}));
    // A redirect (render's progress line) takes what standard error would have, in its place.
    std::string redirected;
    {
      StderrCapture bypassed(c.target);
      const log::SinkToken redirect =
          log::redirectStderr([&](std::string_view line) { redirected.append(line).append("\n"); });
      NSLog("diagnostic");
      log::warning("fault");
      log::fault("stop");
      EXPECT_EQ(bypassed.text(), "");
    }
    EXPECT_EQ(redirected, c.expected);
  }
}

}  // namespace
}  // namespace quorvane
