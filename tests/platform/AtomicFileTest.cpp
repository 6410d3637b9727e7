// Replacing a file whole: what is replaced, what mode it ends with, what a device or FIFO in
// its place gets, and that no failure leaves a temporary file or a half-written target.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "platform/AtomicFile.h"
#include "support/TestSupport.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::inChild;
using testing::kCannotSwitchUser;
using testing::namesIn;
using testing::readBytes;
using testing::writeBytes;

constexpr uid_t kNobody = 65534;

mode_t modeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Writes `bytes` to `path` under `rules`; the failure's text, or none on success.
std::optional<std::string> replace(const std::string& path, const std::string& bytes,
                                   const ReplaceRules& rules = {}) {
  FileFailure failure;
  auto file = AtomicFile::begin(path, rules, &failure);
  if (!file) return failure.message();
  file->write(bytes.data(), bytes.size());
  if (!file->commit(&failure)) return failure.message();
  return std::nullopt;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  std::string dir() const { return scratch_.path(); }
  std::string at(const char* name) const { return dir() + "/" + name; }

  testing::TempConfigHome scratch_;
};

TEST_F(AtomicFileTest, NewFilesTakeTheGivenModeAndReplacedFilesKeepTheirs) {
  struct Case {
    const char* name;
    std::optional<mode_t> existing;  // the mode of a file already there
    mode_t expected;
  };
  const Case cases[] = {
      {"new", std::nullopt, 0640},
      {"private", 0600, 0600},
      {"shared", 0664, 0664},
      {"read-only", 0444, 0444},  // rename needs the directory's permission, not the file's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = at(c.name);
    if (c.existing) {
      writeBytes(path, "old content that is longer than the new");
      ASSERT_EQ(chmod(path.c_str(), *c.existing), 0);
    }
    const mode_t oldMask = umask(077);  // the caller's mode wins over the umask
    const auto failure = replace(path, "new", ReplaceRules{0640});
    umask(oldMask);
    ASSERT_EQ(failure, std::nullopt) << *failure;
    EXPECT_EQ(readBytes(path), "new");
    EXPECT_EQ(modeOf(path), c.expected);
  }
  EXPECT_EQ(namesIn(dir()), (std::vector<std::string>{"new", "private", "read-only", "shared"}));
}

TEST_F(AtomicFileTest, ABareNameIsReplacedInTheWorkingDirectory) {
  writeBytes(at("out"), "old");
  ASSERT_EQ(chmod(at("out").c_str(), 0640), 0);
  const int status = inChild([&] {
    if (chdir(dir().c_str()) != 0) return 10;
    return replace("out", "new") ? 11 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(readBytes(at("out")), "new");
  EXPECT_EQ(modeOf(at("out")), 0640u);
  EXPECT_EQ(namesIn(dir()), std::vector<std::string>{"out"});
}

TEST_F(AtomicFileTest, ALinkToARegularFileIsFollowedAndTheFileReplacedInItsOwnDirectory) {
  fs::create_directories(at("real"));
  fs::create_directories(at("links"));
  const std::string target = at("real") + "/file";
  writeBytes(target, "old");
  ASSERT_EQ(chmod(target.c_str(), 0604), 0);
  fs::create_symlink("../real/file", at("links") + "/file");

  FileFailure failure;
  auto file = AtomicFile::begin(at("links") + "/file", {}, &failure);
  ASSERT_TRUE(file) << failure.message();
  EXPECT_EQ(fs::path(file->path()), fs::canonical(target));
  EXPECT_EQ(fs::path(file->temporaryPath()).parent_path(), fs::canonical(at("real")));
  file->write("new", 3);
  ASSERT_TRUE(file->commit(&failure)) << failure.message();

  EXPECT_EQ(fs::read_symlink(at("links") + "/file"), "../real/file");
  EXPECT_EQ(readBytes(target), "new");
  EXPECT_EQ(modeOf(target), 0604u);
  EXPECT_EQ(namesIn(at("real")), std::vector<std::string>{"file"});
  EXPECT_EQ(namesIn(at("links")), std::vector<std::string>{"file"});
}

TEST_F(AtomicFileTest, WhatIsNotARegularFileIsWrittenInPlaceOrRefused) {
  // A FIFO with a reader already open, so that opening it for writing does not wait.
  const std::string fifo = at("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FileDescriptor reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(reader);
  ASSERT_EQ(replace(fifo, "through"), std::nullopt);
  char got[16] = {};
  EXPECT_EQ(read(reader.get(), got, sizeof got), 7);
  EXPECT_EQ(std::string(got), "through");

  const auto refused = replace(fifo, "x", ReplaceRules{0600, NonRegularTarget::Refuse});
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, fifo + " is not a regular file");

  fs::create_directories(at("directory"));
  const auto intoDirectory = replace(at("directory"), "x");
  ASSERT_TRUE(intoDirectory);
  EXPECT_EQ(*intoDirectory, "opening " + at("directory") + ": Is a directory");

  // A dangling link has no regular file to replace either, and is not written through even
  // where other non-regular files are written in place.
  fs::create_symlink(at("nowhere"), at("dangling"));
  for (const NonRegularTarget rule : {NonRegularTarget::Refuse, NonRegularTarget::WriteInPlace}) {
    const auto dangling = replace(at("dangling"), "x", ReplaceRules{0600, rule});
    ASSERT_TRUE(dangling);
    EXPECT_EQ(*dangling, at("dangling") + " is a link to '" + at("nowhere") +
                             "', which does not exist: not writing through a dangling link");
    EXPECT_FALSE(fs::exists(at("nowhere")));
  }

  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(namesIn(dir()), (std::vector<std::string>{"dangling", "directory", "fifo"}));
}

TEST_F(AtomicFileTest, DeviceNodesAreWrittenNotReplaced) {
  // Our own nodes, in our own directory, with the numbers of the system's null and full.
  const std::string null = at("null");
  const std::string full = at("full");
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
    GTEST_SKIP() << "cannot make device nodes here: " << std::strerror(errno);
  }
  if (FileDescriptor probe(open(null.c_str(), O_WRONLY | O_CLOEXEC)); !probe) {
    GTEST_SKIP() << "device nodes cannot be opened here: " << std::strerror(errno);
  }
  EXPECT_EQ(replace(null, "gone"), std::nullopt);
  const auto onFull = replace(full, "no room");
  ASSERT_TRUE(onFull);
  EXPECT_EQ(*onFull, "writing " + full + ": No space left on device");
  for (const std::string& node : {null, full}) {
    struct stat info {};
    ASSERT_EQ(lstat(node.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << node;
  }
  EXPECT_EQ(namesIn(dir()), (std::vector<std::string>{"full", "null"}));
}

TEST_F(AtomicFileTest, FailuresLeaveTheOldFileAndNoTemporaryFile) {
  const std::string path = at("file");
  writeBytes(path, "good");
  struct Case {
    const char* name;
    bool readOnlyDirectory;
    std::function<int()> body;  // in a child; 0 when the failure came as expected
  };
  const bool root = geteuid() == 0;
  const Case cases[] = {
      {"write cut short by a file-size limit", false,
       [&] {
         signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{2, 2};
         if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
         const auto failure = replace(path, "longer than two bytes");
         return failure == "writing " + path + ": File too large" ? 0 : 11;
       }},
      {"unwritable directory", true,
       [&] {
         if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return kCannotSwitchUser;
         const auto failure = replace(path, "new");
         return failure && failure->rfind("creating a temporary file in " + dir(), 0) == 0 ? 0 : 12;
       }},
      {"dropped without a commit", false,
       [&] {
         FileFailure failure;
         auto file = AtomicFile::begin(path, {}, &failure);
         if (!file || !file->write("new", 3)) return 13;
         return fs::exists(file->temporaryPath()) ? 0 : 14;
       }},
  };
  ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir().c_str(), c.readOnlyDirectory ? 0555 : 0755), 0);
    const int status = inChild(c.body);
    ASSERT_EQ(chmod(dir().c_str(), 0755), 0);
    if (status == kCannotSwitchUser) continue;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(readBytes(path), "good");
    EXPECT_EQ(namesIn(dir()), std::vector<std::string>{"file"});
  }
}

TEST_F(AtomicFileTest, OwnershipIsCheckedOnTheFileFinallyReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  const std::string theirs = at("theirs");
  writeBytes(theirs, "theirs");
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
  fs::create_symlink(theirs, at("link"));
  const ReplaceRules ownOnly{0600, NonRegularTarget::Refuse, true};
  for (const char* name : {"theirs", "link"}) {
    SCOPED_TRACE(name);
    const auto failure = replace(at(name), "mine", ownOnly);
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, theirs + " belongs to another user");
    EXPECT_EQ(readBytes(theirs), "theirs");
  }
  EXPECT_EQ(replace(at("link"), "mine"), std::nullopt);  // without the rule, root may
  EXPECT_EQ(readBytes(theirs), "mine");
  EXPECT_EQ(namesIn(dir()), (std::vector<std::string>{"link", "theirs"}));
}

// A crash handler removes what is unfinished: every temporary file alive, none committed.
TEST_F(AtomicFileTest, RemoveTemporaryFilesNowTakesTheUnfinishedOnly) {
  FileFailure failure;
  auto done = AtomicFile::begin(at("done"), {}, &failure);
  auto open = AtomicFile::begin(at("open"), {}, &failure);
  ASSERT_TRUE(done && open) << failure.message();
  done->write("x", 1);
  ASSERT_TRUE(done->commit(&failure)) << failure.message();
  EXPECT_EQ(namesIn(dir()).size(), 2u);  // "done" and the temporary file of "open"
  AtomicFile::removeTemporaryFilesNow();
  EXPECT_EQ(namesIn(dir()), std::vector<std::string>{"done"});
  EXPECT_EQ(readBytes(at("done")), "x");
}

// The handler must know a temporary file from the moment it exists: a signal that comes while
// one is being made waits until its name is noted. Signals sent at random moments into a loop
// of begin and discard never leave one behind.
TEST_F(AtomicFileTest, ASignalAtAnyMomentLeavesNoTemporaryFile) {
  static std::string target;
  target = at("file");
  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  for (int round = 0; round < 20; round++) {
    // Held across the fork, so that a signal sent before the child's handler is in waits.
    sigprocmask(SIG_BLOCK, &usr1, &before);
    const pid_t pid = fork();
    if (pid != 0) sigprocmask(SIG_SETMASK, &before, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      signal(SIGUSR1, [](int) {
        AtomicFile::removeTemporaryFilesNow();
        _exit(0);
      });
      sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
      FileFailure failure;
      for (;;) {
        auto file = AtomicFile::begin(target, {}, &failure);
        if (!file) _exit(3);
        file->discard();
      }
    }
    usleep(static_cast<useconds_t>(2000 + round * 397 % 3000));
    kill(pid, SIGUSR1);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(namesIn(dir()), std::vector<std::string>{}) << "round " << round;
  }
}

}  // namespace
}  // namespace quorvane
