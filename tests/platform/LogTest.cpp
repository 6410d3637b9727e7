// The log facility: escaping of control bytes, and where each line goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/Log.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace quorvane {
namespace {

TEST(EscapeControlBytes, ShowsControlBytesAsEscapesAndKeepsTheRest) {
  struct Case {
    std::string in;
    std::string out;
  };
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

// Sends standard error to a file while it lives.
class StderrCapture {
 public:
  StderrCapture() : file_(std::tmpfile()), saved_(dup(STDERR_FILENO)) {
    std::fflush(stderr);
    dup2(fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() {
    restore();
    std::fclose(file_);
  }
  std::string text() {
    restore();
    std::string out;
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) out += static_cast<char>(c);
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    saved_ = -1;
  }
  std::FILE* file_;
  int saved_;
};

TEST(NSLog, EveryMessageIsOneEscapedLineOnEveryOutput) {
  testing::LogCapture capture;
  log::setStderrEnabled(true);
  StderrCapture err;
  const std::string path = "/tmp/evil\nname\x1b]0;title\x07";
  NSLog("could not save %s", path.c_str());
  const std::string expected = "could not save /tmp/evil\\nname\\x1b]0;title\\x07";
  EXPECT_EQ(err.text(), expected + "\n");
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_EQ(capture.lines()[0], expected);
}

}  // namespace
}  // namespace quorvane
