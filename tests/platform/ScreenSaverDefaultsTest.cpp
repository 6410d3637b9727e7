// The key-file store: its layers, its file, and what it does when the file or the disk fails.
#include <glib.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

#include "platform/ScreenSaverDefaults.h"
#include "support/TestSupport.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::inChild;
using testing::kCannotSwitchUser;
using testing::namesIn;
using testing::readBytes;
using testing::ScopedEnv;
using testing::writeBytes;

// This text is both the module name handed to the store and the group header in settings.ini. The
// tests below also spell the header out as a literal, "[org.quorvane.StoreTest]", so the two must
// change together.
constexpr const char* kModule = "org.quorvane.StoreTest";

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
// The call to __has_feature sits inside its own branch because a preprocessor that lacks it could
// not parse it on the #elif line, even behind a defined() test.
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

// The file as GLib reads it, independent of the store.
struct KeyFileView {
  explicit KeyFileView(const std::string& path) : file(g_key_file_new()) {
    loaded = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr);
  }
  ~KeyFileView() { g_key_file_free(file); }
  // GLib hands back an allocated copy of the raw text, which is copied into a string and released
  // here. A missing group or key gives nullopt, which keeps it apart from a key whose value is
  // empty.
  std::optional<std::string> value(const char* group, const char* key) const {
    gchar* raw = g_key_file_get_value(file, group, key, nullptr);
    if (raw == nullptr) return std::nullopt;
    std::string text(raw);
    g_free(raw);
    return text;
  }
  // Owned by the view and freed in its destructor, so a view is used where it is made and not
  // copied.
  GKeyFile* file;
  bool loaded = false;
};

// Gives each test a private config home, a captured log and a store with no memory. Overrides,
// unsaved values and the record of faults already logged belong to the process and not to one
// store object, so they are reset on both sides of a test. Tests use file() to plant or inspect
// bytes, open() to get a store as a module would, and read() to query it.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ScreenSaverDefaults::resetProcessState(); }
  void TearDown() override { ScreenSaverDefaults::resetProcessState(); }

  // Tied to home_, whatever XDG_CONFIG_HOME says at the moment. A test that points the variable
  // elsewhere has to build its own path.
  std::string directory() const { return home_.path() + "/quorvane"; }
  std::string file() const { return directory() + "/settings.ini"; }

  // A store with the defaults a module registers: A 1, B 7, C 1.
  static std::shared_ptr<ScreenSaverDefaults> open(const char* module = kModule) {
    // Opening is enough to log a broken file, before any key is read. The defaults come
    // afterwards, so a later read of 1 for A or 7 for B shows that no other layer supplied a
    // value.
    auto store = ScreenSaverDefaults::defaultsForModuleWithName(module);
    store->registerDefaults({{"A", NSNumber::numberWithLong(1)},
                             {"B", NSNumber::numberWithLong(7)},
                             {"C", NSNumber::numberWithLong(1)}});
    return store;
  }

  // Keeps "no value" apart from zero, which integerForKey would merge: for an unknown key this
  // gives nullopt and integerForKey gives 0.
  static std::optional<std::int64_t> read(const ScreenSaverDefaults& store, const char* key) {
    auto value = store.objectForKey(key);
    if (!value) return std::nullopt;
    return value->longLongValue();
  }

  testing::TempConfigHome home_;
  testing::LogCapture log_;
};

// Each key is answered by a different layer. A has 10 in the file but 100 as override; B has 20 in
// the file but 200 unsaved; C has the file's 30 over its default 1; D has only a default; E has
// nothing.
TEST_F(StoreTest, ReadsOverridesThenUnsavedValuesThenFileThenDefaults) {
  writeBytes(file(), "[org.quorvane.StoreTest]\nA=10\nB=20\nC=30\n");
  ScreenSaverDefaults::setOverride(kModule, "A", NSNumber::numberWithLong(100));
  auto store = open();
  store->registerDefaults({{"D", NSNumber::numberWithLong(4)}});
  store->setObject(NSNumber::numberWithLong(200), "B");

  EXPECT_EQ(read(*store, "A"), 100);
  EXPECT_EQ(read(*store, "B"), 200);
  EXPECT_EQ(read(*store, "C"), 30);
  EXPECT_EQ(read(*store, "D"), 4);
  EXPECT_EQ(read(*store, "E"), std::nullopt);
  EXPECT_EQ(store->integerForKey("E"), 0);
  EXPECT_EQ(store->stringForKey("E"), std::nullopt);
  EXPECT_EQ(store->stringForKey("B"), "200");
  EXPECT_EQ(store->integerForKey("C"), 30);

  // A store opened later in this process sees the unsaved value before any save.
  EXPECT_EQ(read(*open(), "B"), 200);
  // The unsaved 200 is held by the process alone, so the file keeps its bytes until synchronize.
  EXPECT_EQ(readBytes(file()), "[org.quorvane.StoreTest]\nA=10\nB=20\nC=30\n");

  // Setting a key that is overridden changes the entry underneath: the save writes -1, while reads
  // go on giving 100 until the overrides are cleared.
  store->setObject(NSNumber::numberWithLong(-1), "A");
  ASSERT_TRUE(store->synchronize());
  KeyFileView saved(file());
  ASSERT_TRUE(saved.loaded);
  EXPECT_EQ(saved.value(kModule, "A"), "-1");  // the entry, never the override
  EXPECT_EQ(saved.value(kModule, "B"), "200");
  EXPECT_EQ(saved.value(kModule, "C"), "30");
  EXPECT_EQ(saved.value(kModule, "D"), std::nullopt);  // defaults are never written
  EXPECT_EQ(read(*store, "A"), 100);

  ScreenSaverDefaults::clearOverrides();
  // With the override gone the saved -1 shows, and not the 10 the file began with.
  EXPECT_EQ(read(*open(), "A"), -1);
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(StoreTest, SavedValuesReachTheNextRunAndAStoreOpenedBefore) {
  auto before = open();
  auto store = open();
  // The two ends of the 64-bit range show that a value survives being written as text and parsed
  // again, without narrowing or loss of sign.
  store->setObject(NSNumber::numberWithLong(INT64_MIN), "A");
  store->setObject(NSNumber::numberWithLong(INT64_MAX), "B");
  ASSERT_TRUE(store->synchronize());
  // This store was opened before the value was set, yet sees it without being opened again.
  EXPECT_EQ(read(*before, "A"), INT64_MIN);

  ScreenSaverDefaults::resetProcessState();  // a new run: nothing but the file
  // Opened without open(), so that no defaults are registered. C then has no value, which shows
  // that the earlier default of 1 was neither saved nor kept across the reset.
  auto next = ScreenSaverDefaults::defaultsForModuleWithName(kModule);
  EXPECT_EQ(read(*next, "A"), INT64_MIN);
  EXPECT_EQ(read(*next, "B"), INT64_MAX);
  EXPECT_EQ(read(*next, "C"), std::nullopt);
}

TEST_F(StoreTest, RegisteredDefaultsBelongToTheirModule) {
  open("org.quorvane.One");
  auto other = ScreenSaverDefaults::defaultsForModuleWithName("org.quorvane.Two");
  EXPECT_EQ(read(*other, "B"), std::nullopt);
  other->setObject(NSNumber::numberWithLong(3), "B");
  ASSERT_TRUE(other->synchronize());
  // Module Two saved B as 3 in its own group of the same file. Module One has no B there, so it
  // still falls back to its registered 7.
  EXPECT_EQ(read(*open("org.quorvane.One"), "B"), 7);
}

TEST_F(StoreTest, SaveKeepsEveryOtherKeyGroupAndComment) {
  const std::string original =
      "# kept by hand\n[other.Module]\nX=hello\n\n[org.quorvane.StoreTest]\nA=10\nNote=abc\n";
  writeBytes(file(), original);
  // A mode other than the 0600 a newly created file gets, so that the check below can tell a kept
  // mode from a fresh one.
  ASSERT_EQ(chmod(file().c_str(), 0640), 0);
  auto store = open();
  store->setObject(NSNumber::numberWithLong(2), "A");
  store->setObject(NSNumber::numberWithLong(3), "B");
  ASSERT_TRUE(store->synchronize());

  KeyFileView saved(file());
  ASSERT_TRUE(saved.loaded);
  EXPECT_EQ(saved.value("other.Module", "X"), "hello");
  EXPECT_EQ(saved.value(kModule, "Note"), "abc");
  EXPECT_EQ(saved.value(kModule, "A"), "2");
  EXPECT_EQ(saved.value(kModule, "B"), "3");
  // Searched for in the raw bytes because KeyFileView loads with G_KEY_FILE_NONE, which drops
  // comments.
  EXPECT_NE(readBytes(file()).find("# kept by hand"), std::string::npos);

  struct stat info {};
  // lstat looks at the entry itself, so a link left in place of the file would not pass as a
  // regular file.
  ASSERT_EQ(lstat(file().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0640u);  // the user's choice of mode survives the save
  // The save must leave no temporary or lock file beside the settings.
  EXPECT_EQ(namesIn(directory()), std::vector<std::string>{"settings.ini"});
}

TEST_F(StoreTest, ReadingCreatesNothingAndSavingCreatesPrivateDirectories) {
  const std::string configHome = home_.path() + "/not/yet";
  ScopedEnv env("XDG_CONFIG_HOME", configHome.c_str());
  auto store = open();
  EXPECT_EQ(read(*store, "B"), 7);
  EXPECT_TRUE(store->synchronize());  // nothing pending: nothing to write
  EXPECT_FALSE(fs::exists(home_.path() + "/not"));

  // Fixes the mask so the result does not depend on the caller's. Under 022 a plain 0777 directory
  // would come out as 0755 and a plain 0666 file as 0644, so 0700 and 0600 must be asked for by
  // the store. The mask is put back before the assertion, which may return early.
  const mode_t oldMask = umask(022);
  store->setObject(NSNumber::numberWithLong(12), "B");
  const bool saved = store->synchronize();
  umask(oldMask);
  ASSERT_TRUE(saved);
  for (const std::string& dir : {configHome, configHome + "/quorvane"}) {
    struct stat info {};
    ASSERT_EQ(stat(dir.c_str(), &info), 0) << dir;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
  const std::string savedFile = configHome + "/quorvane/settings.ini";
  struct stat info {};
  ASSERT_EQ(stat(savedFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(KeyFileView(savedFile).value(kModule, "B"), "12");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(StoreTest, FindsTheFileFromTheEnvironment) {
  const passwd* user = getpwuid(getuid());
  ASSERT_NE(user, nullptr);
  // Copied into a string at once, since getpwuid returns static storage that a later lookup may
  // overwrite.
  const std::string passwdHome = std::string(user->pw_dir) + "/.config/quorvane/settings.ini";
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
  };
  // An empty or relative XDG_CONFIG_HOME counts as unset, and so does an empty HOME. The order is
  // XDG_CONFIG_HOME, then HOME, then the passwd entry. Only the path is computed, so none of these
  // directories has to exist.
  const Case cases[] = {
      {"/x/config", "/h", "/x/config/quorvane/settings.ini"},
      {"", "/h", "/h/.config/quorvane/settings.ini"},
      {"relative/config", "/h", "/h/.config/quorvane/settings.ini"},
      {nullptr, "/h", "/h/.config/quorvane/settings.ini"},
      {nullptr, nullptr, passwdHome},
      {nullptr, "", passwdHome},
  };
  for (const Case& c : cases) {
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(ScreenSaverDefaults::settingsFilePath(), c.expected)
        << (c.xdg ? c.xdg : "(unset)") << " " << (c.home ? c.home : "(unset)");
  }
}

TEST_F(StoreTest, NoHomeAtAllGivesDefaultsAndOneLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user without a passwd entry";
  // The search starts at an arbitrary high id and moves up until one has no passwd entry, so that
  // the last fallback for a home directory fails too.
  uid_t stranger = 54321;
  while (getpwuid(stranger) != nullptr) ++stranger;
  const int status = inChild([&] {
    // The group goes first, because once the user id is no longer root the process may not change
    // its group. Giving up root cannot be undone, hence the child. The numbers returned below tell
    // which step failed.
    if (setgid(stranger) != 0 || setuid(stranger) != 0) return kCannotSwitchUser;
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    if (ScreenSaverDefaults::settingsFilePath()) return 11;
    log_.clear();
    auto store = open();
    if (read(*store, "B") != 7 || log_.lines().size() != 1) return 12;
    store->setObject(NSNumber::numberWithLong(3), "B");
    // The save has to report failure and add one line to the one from opening, and the value stays
    // readable in memory.
    if (store->synchronize() || log_.lines().size() != 2) return 13;
    return read(*store, "B") == 3 ? 0 : 14;
  });
  if (status == kCannotSwitchUser) GTEST_SKIP() << "cannot switch to another user here";
  EXPECT_EQ(status, 0);
}

TEST_F(StoreTest, ConfigHomeThatIsAFileGivesDefaultsAndOneLineEach) {
  const std::string notADirectory = home_.path() + "/plain-file";
  writeBytes(notADirectory, "x");
  ScopedEnv env("XDG_CONFIG_HOME", notADirectory.c_str());
  auto store = open();
  EXPECT_EQ(read(*store, "A"), 1);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_NE(log_.lines()[0].find(notADirectory + "/quorvane/settings.ini"), std::string::npos)
      << log_.lines()[0];

  store->setObject(NSNumber::numberWithLong(2), "A");
  EXPECT_FALSE(store->synchronize());
  ASSERT_EQ(log_.lines().size(), 2u);
  EXPECT_EQ(log_.lines()[1].rfind("synchronize: could not save", 0), 0u) << log_.lines()[1];
  EXPECT_EQ(read(*store, "A"), 2);  // still pending, for a later save
  // The file standing where a directory is needed must not be replaced by one.
  EXPECT_EQ(readBytes(notADirectory), "x");
}

// What a read of A gives for a store file holding these bytes, and how many lines it logs.
struct ReadCase {
  const char* name;
  std::string contents;
  // A case that expects 1 gets the registered default, meaning the file's value was missing or
  // refused.
  std::optional<std::int64_t> expected;
  // A missing key or group is normal and logs nothing. Only text that is present but unusable
  // costs a line.
  std::size_t logLines;
};

TEST_F(StoreTest, ReadsTakeOnlyWholeIntegersAndOtherwiseTheDefault) {
  const std::string group = "[org.quorvane.StoreTest]\n";
  // The overflow case is INT64_MAX plus one and must be refused, not wrapped or clamped. The NUL
  // case passes a length because a plain literal would end at its first NUL. In the UTF-8 case
  // \xc3 opens a two-byte sequence that \x28 cannot continue.
  const ReadCase cases[] = {
      {"plain", group + "A=42\n", 42, 0},
      {"blanks around", group + "A =  -5  \n", -5, 0},
      {"smallest", group + "A=-9223372036854775808\n", INT64_MIN, 0},
      {"largest", group + "A=9223372036854775807\n", INT64_MAX, 0},
      {"other group only", "[other]\nA=5\n", 1, 0},
      {"empty file", "", 1, 0},
      {"word", group + "A=abc\n", 1, 1},
      {"trailing junk", group + "A=7x\n", 1, 1},
      {"fraction", group + "A=1.5\n", 1, 1},
      {"empty value", group + "A=\n", 1, 1},
      {"overflow", group + "A=9223372036854775808\n", 1, 1},
      {"plus sign", group + "A=+3\n", 1, 1},
      {"not a key file", "this is not\x01 a key file\xff\n", 1, 1},
      {"torn group header", "[org.quorvane.Store", 1, 1},
      {"NUL bytes", std::string("\0\0\0\0", 4), 1, 1},
      {"invalid UTF-8", group + "A=\xc3\x28\n", 1, 1},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(file(), c.contents);
    ScreenSaverDefaults::resetProcessState();  // each case a run of its own
    log_.clear();
    auto store = open();
    EXPECT_EQ(read(*store, "A"), c.expected);
    // Reading the bad value again must give the same answer without a second line; the count below
    // covers both reads.
    EXPECT_EQ(read(*store, "A"), c.expected);
    EXPECT_EQ(read(*store, "B"), 7);
    ASSERT_EQ(log_.lines().size(), c.logLines);
    if (c.logLines == 1) {
      EXPECT_NE(log_.lines()[0].find(file()), std::string::npos) << log_.lines()[0];
    }
    EXPECT_EQ(readBytes(file()), c.contents);  // left alone until the next save
  }
}

TEST_F(StoreTest, NonIntegerValueLineNamesKeyAndFile) {
  writeBytes(file(), "[org.quorvane.StoreTest]\nB=seven\n");
  // The string form goes through the same integer check, so "seven" is refused and the default 7
  // comes back as text.
  EXPECT_EQ(open()->stringForKey("B"), "7");
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0], "objectForKey: ignoring B=\"seven\" in [org.quorvane.StoreTest] of " +
                                 file() + ": not an integer");
}

TEST_F(StoreTest, SomethingOtherThanAFileInItsPlaceIsReadAsDefaultsAndNeverSavedOver) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
  };
  // The directory is given a child so that it cannot be removed as an empty one. Opening a FIFO
  // for reading would normally wait for a writer, so a store that did so would hang here.
  const Case cases[] = {
      {"directory", [](const std::string& path) { fs::create_directories(path + "/inside"); }},
      {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"symlink loop", [](const std::string& path) { fs::create_symlink(path, path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenSaverDefaults::resetProcessState();
    fs::remove_all(directory());
    fs::create_directories(directory());
    c.plant(file());
    log_.clear();
    EXPECT_EQ(read(*open(), "A"), 1);
    auto store = open();  // a second open in the same run says nothing new
    EXPECT_EQ(read(*store, "A"), 1);
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0].rfind("defaultsForModuleWithName: ignoring " + file() + ": ", 0), 0u)
        << log_.lines()[0];

    store->setObject(NSNumber::numberWithLong(2), "A");
    EXPECT_FALSE(store->synchronize());
    ASSERT_EQ(log_.lines().size(), 2u);
    EXPECT_EQ(log_.lines()[1].rfind("synchronize: could not save " + file() + ": ", 0), 0u)
        << log_.lines()[1];
    EXPECT_EQ(namesIn(directory()), std::vector<std::string>{"settings.ini"});
    // symlink_status examines the entry itself. Following the looping link would throw instead of
    // answering.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file())));
  }
}

TEST_F(StoreTest, AFaultIsLoggedOncePerRun) {
  // A=3 is well formed and comes before the torn header, yet A reads 1: one bad line discards the
  // whole file and not just the rest of it.
  writeBytes(file(), "[org.quorvane.StoreTest]\nA=3\n[unterminated\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read(*open(), "A"), 1);
  EXPECT_EQ(log_.lines().size(), 1u);

  // Now the file parses and only one value is bad, which is a different fault. The reset is needed
  // because the run remembers what it has already logged.
  writeBytes(file(), "[org.quorvane.StoreTest]\nB=seven\n");
  ScreenSaverDefaults::resetProcessState();
  log_.clear();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read(*open(), "B"), 7);
  EXPECT_EQ(log_.lines().size(), 1u);
}

TEST_F(StoreTest, LinesAboutAnUnreadableFileShowNoneOfItsContent) {
  // As when settings.ini links to a secret file: its lines must not reach the log.
  const std::string group = "[org.quorvane.StoreTest]\n";
  // Each case puts SECRET in the part the parser rejects. GLib's own error messages can quote the
  // offending line, so a log line that passed such a message on would show it.
  const std::pair<const char*, std::string> cases[] = {
      {"not a key line", "root:SECRET:19000:0:99999:7:::\n"},
      {"in a group", group + "A=1\nSECRET\n"},
      {"torn group", group + "[SECRET\n"},
      {"bad key name", group + "SE[CRET=1\n"},
      {"not UTF-8", "SECRET\xff\n"},
  };
  for (const auto& [name, contents] : cases) {
    SCOPED_TRACE(name);
    writeBytes(file(), contents);
    ScreenSaverDefaults::resetProcessState();
    log_.clear();
    EXPECT_EQ(read(*open(), "A"), 1);
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0].find("SECRET"), std::string::npos) << log_.lines()[0];
    EXPECT_NE(log_.lines()[0].find(file()), std::string::npos) << log_.lines()[0];
  }
}

TEST_F(StoreTest, APathWithControlBytesIsLoggedOnOneLine) {
  // The directory name holds a real newline and a real escape byte. In the log both must appear as
  // visible backslash text.
  const std::string configHome = home_.path() + "/two\nlines\x1b[31m";
  ScopedEnv env("XDG_CONFIG_HOME", configHome.c_str());
  writeBytes(configHome + "/quorvane/settings.ini", "not a key file\n");
  EXPECT_EQ(read(*open(), "A"), 1);
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0].find_first_of("\n\x1b"), std::string::npos) << log_.lines()[0];
  EXPECT_NE(log_.lines()[0].find("/two\\nlines\\x1b[31m/quorvane/settings.ini"), std::string::npos)
      << log_.lines()[0];
}

TEST_F(StoreTest, AFileBeyondTheSizeBoundIsBrokenAndKeptWhole) {
  // Valid lines all through, and its A would read 5: only the size makes it not ours.
  std::string large = "[org.quorvane.StoreTest]\nA=5\n";
  while (large.size() <= (1u << 20)) large += "K" + std::to_string(large.size()) + "=1\n";
  // 64 GiB, far above the 1 GiB of address space the child gets. The file is only extended, so it
  // takes almost no disk.
  const std::uintmax_t sparseSize = std::uintmax_t{64} << 30;
  struct Case {
    const char* name;
    std::function<void()> make;
    std::uintmax_t size;
  };
  const Case cases[] = {
      {"just beyond", [&] { writeBytes(file(), large); }, large.size()},
      {"sparse and huge",
       [&] {
         writeBytes(file(), "[org.quorvane.StoreTest]\nA=5\n");
         fs::resize_file(file(), sparseSize);
       },
       sparseSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also clears the .broken copy from the case before, which would otherwise push this one to
    // another name.
    fs::remove_all(directory());
    c.make();
    // In a child whose address space could not hold the file, so that reading it whole fails
    // (the sanitizers need more address space than any limit would leave).
    const int status = inChild([&] {
      // In a sanitized build the child still runs the same check, just without the limit.
      if (!kSanitized) {
        const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
        setrlimit(RLIMIT_AS, &limit);
      }
      ScreenSaverDefaults::resetProcessState();
      log_.clear();
      return read(*open(), "A") == 1 && log_.lines().size() == 1 ? 0 : 1;
    });
    ASSERT_EQ(status, 0);  // else this process would try to read it all too

    ScreenSaverDefaults::resetProcessState();
    log_.clear();
    auto store = open();
    EXPECT_EQ(read(*store, "A"), 1);
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_EQ(log_.lines()[0], "defaultsForModuleWithName: ignoring " + file() +
                                   ": larger than 1 MiB, so not a settings file; using the "
                                   "defaults");
    // Unlike a directory or a FIFO, an oversized regular file does not block saving: it is moved
    // aside and a new file is written. Only its size is compared afterwards, as reading 64 GiB
    // back would be far too slow.
    store->setObject(NSNumber::numberWithLong(2), "B");
    ASSERT_TRUE(store->synchronize());
    EXPECT_EQ(fs::file_size(file() + ".broken"), c.size);  // set aside, not destroyed
    EXPECT_EQ(KeyFileView(file()).value(kModule, "B"), "2");
  }
}

TEST_F(StoreTest, SaveOverAnUnparseableFileKeepsItBeside) {
  const std::string broken = "[org.quorvane.StoreTest]\nA=3\n[unterminated\n";
  writeBytes(file(), broken);
  auto store = open();
  EXPECT_EQ(read(*store, "A"), 1);
  store->setObject(NSNumber::numberWithLong(2), "B");
  ASSERT_TRUE(store->synchronize());

  EXPECT_EQ(readBytes(file() + ".broken"), broken);
  KeyFileView saved(file());
  ASSERT_TRUE(saved.loaded);
  EXPECT_EQ(saved.value(kModule, "B"), "2");
  EXPECT_EQ(namesIn(directory()),
            (std::vector<std::string>{"settings.ini", "settings.ini.broken"}));
  ASSERT_EQ(log_.lines().size(), 2u);  // ignored on open, kept aside on save
  EXPECT_EQ(log_.lines()[1], "synchronize: kept the unreadable " + file() + " as " + directory() +
                                 "/settings.ini.broken");
  EXPECT_EQ(read(*open(), "B"), 2);

  // Broken again: the first copy stays, the second goes beside it.
  const std::string again = "[org.quorvane.StoreTest\n";
  writeBytes(file(), again);
  // No reset comes before this open. The same run that saved a good file must notice that it has
  // since been broken.
  store = open();
  store->setObject(NSNumber::numberWithLong(3), "B");
  ASSERT_TRUE(store->synchronize());
  EXPECT_EQ(readBytes(file() + ".broken"), broken);
  // The name .broken is taken by the first copy, so a number is added rather than overwriting it.
  EXPECT_EQ(readBytes(file() + ".broken.1"), again);
  EXPECT_EQ(KeyFileView(file()).value(kModule, "B"), "3");
  EXPECT_EQ(namesIn(directory()), (std::vector<std::string>{"settings.ini", "settings.ini.broken",
                                                            "settings.ini.broken.1"}));
}

TEST_F(StoreTest, LinkToTheUsersOwnFileIsFollowedAndThatFileReplaced) {
  // As dotfile managers make them: the file lives in another directory.
  const std::string dotfiles = home_.path() + "/dotfiles";
  const std::string target = dotfiles + "/quorvane.ini";
  writeBytes(target, "[org.quorvane.StoreTest]\nA=5\n");
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  fs::create_directories(directory());
  // A relative link is resolved from the directory that holds it, not from the working directory,
  // so this one leads from quorvane/ to dotfiles/quorvane.ini.
  fs::create_symlink("../dotfiles/quorvane.ini", file());

  auto store = open();
  EXPECT_EQ(read(*store, "A"), 5);
  store->setObject(NSNumber::numberWithLong(9), "B");
  ASSERT_TRUE(store->synchronize());

  // Renaming a new file onto the link's own path would turn the link into a regular file and leave
  // the target stale. The link must survive and the target must hold the new values.
  ASSERT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(fs::read_symlink(file()), "../dotfiles/quorvane.ini");
  KeyFileView saved(target);
  EXPECT_EQ(saved.value(kModule, "A"), "5");
  EXPECT_EQ(saved.value(kModule, "B"), "9");
  struct stat info {};
  ASSERT_EQ(stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_EQ(namesIn(dotfiles), std::vector<std::string>{"quorvane.ini"});
  EXPECT_EQ(namesIn(directory()), std::vector<std::string>{"settings.ini"});
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(StoreTest, LinkToAnythingButTheUsersOwnFileIsNotSavedThrough) {
  const std::string elsewhere = home_.path() + "/elsewhere";
  struct Case {
    const char* name;
    std::function<void()> plant;  // makes `elsewhere`, which settings.ini links to
    bool needsRoot;
  };
  // The first case plants no target, so the link dangles. Even then the save must fail and not
  // create the file the link names.
  const Case cases[] = {
      {"nothing", [] {}, false},
      {"a directory", [&] { fs::create_directories(elsewhere); }, false},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(elsewhere.c_str(), 0600), 0); }, false},
      {"another user's file",
       [&] {
         writeBytes(elsewhere, "[org.quorvane.StoreTest]\nA=5\n");
         ASSERT_EQ(chown(elsewhere.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moves on to the next case and does not skip the test, so the other cases still count for an
    // ordinary user.
    if (c.needsRoot && geteuid() != 0) continue;  // only root can give a file away
    fs::remove_all(elsewhere);
    fs::remove_all(directory());
    fs::create_directories(directory());
    c.plant();
    fs::create_symlink(elsewhere, file());
    log_.clear();
    // Taken after the target and the link are made, so any difference later comes from the store.
    const auto before = namesIn(home_.path());

    auto store = open();
    store->setObject(NSNumber::numberWithLong(9), "B");
    EXPECT_FALSE(store->synchronize());
    ASSERT_FALSE(log_.lines().empty());
    // Only the last line is checked, because the number of lines logged on opening is not fixed
    // across the cases.
    EXPECT_EQ(log_.lines().back().rfind("synchronize: could not save " + file(), 0), 0u)
        << log_.lines().back();
    EXPECT_EQ(read(*store, "B"), 9);  // still pending
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(namesIn(directory()), std::vector<std::string>{"settings.ini"});
    EXPECT_EQ(namesIn(home_.path()), before) << "nothing made beside the link's target either";
  }
}

// A failed save leaves the last good file and nothing else, and a new run reads it.
class FailedSaveTest : public StoreTest {
 protected:
  // The base reset comes first, then a real save of A=2 and B=3 whose bytes become the reference.
  // The log is cleared last because saveMustFail counts lines from zero.
  void SetUp() override {
    StoreTest::SetUp();
    auto store = open();
    store->setObject(NSNumber::numberWithLong(2), "A");
    store->setObject(NSNumber::numberWithLong(3), "B");
    ASSERT_TRUE(store->synchronize());
    good_ = readBytes(file());
    log_.clear();
  }

  // In the child: the save must fail with one line and keep the value pending.
  int saveMustFail() {
    auto store = open();
    store->setObject(NSNumber::numberWithLong(20), "A");
    store->setObject(NSNumber::numberWithLong(30), "B");
    if (store->synchronize()) return 20;
    if (log_.lines().size() != 1 || log_.lines()[0].rfind("synchronize: could not save", 0) != 0) {
      return 21;
    }
    // 20 is the unsaved value and 2 the saved one, so this shows that the failed save did not drop
    // what was pending.
    return read(*store, "A") == 20 ? 0 : 22;
  }

  // Runs body in a child as an ordinary user. Permission bits do not stop root, so under root
  // the files go to nobody and the child becomes nobody.
  int asOrdinaryUser(const std::function<int()>& body) {
    const bool root = geteuid() == 0;
    const uid_t nobody = 65534;
    if (root) {
      // All three change owner before the child starts, while this process is still root. If that
      // is refused, the caller sees the same code as for a failed switch and skips the test.
      for (const std::string& path : {home_.path(), directory(), file()}) {
        if (chown(path.c_str(), nobody, nobody) != 0) return kCannotSwitchUser;
      }
    }
    return inChild([&] {
      if (root && (setgid(nobody) != 0 || setuid(nobody) != 0)) return kCannotSwitchUser;
      return body();
    });
  }

  // Runs in the parent, where the 20 and 30 set in the child do not exist, so 2 and 3 can only be
  // the saved values. Comparing bytes also catches a rewrite that keeps the values but changes the
  // text.
  void expectLastGoodFile() {
    EXPECT_EQ(readBytes(file()), good_);
    EXPECT_EQ(namesIn(directory()), std::vector<std::string>{"settings.ini"});
    auto next = open();
    EXPECT_EQ(read(*next, "A"), 2);
    EXPECT_EQ(read(*next, "B"), 3);
  }

  std::string good_;
};

TEST_F(FailedSaveTest, UnwritableDirectory) {
  // 0500 allows listing and entering the directory but not creating, renaming or removing names in
  // it. The mode is put back before the result is judged, so that a skip or a failure does not
  // leave it locked.
  ASSERT_EQ(chmod(directory().c_str(), 0500), 0);
  const int status = asOrdinaryUser([&] { return saveMustFail(); });
  ASSERT_EQ(chmod(directory().c_str(), 0700), 0);
  if (status == kCannotSwitchUser) GTEST_SKIP() << "cannot switch to nobody here";
  EXPECT_EQ(status, 0);
  expectLastGoodFile();
}

TEST_F(FailedSaveTest, UnreadableFileIsNotBrokenAndNotSavedOver) {
  // 0200 lets the owner write but not read. The store cannot know what the file holds, so it must
  // neither treat it as broken and move it aside nor write over it.
  ASSERT_EQ(chmod(file().c_str(), 0200), 0);
  const int status = asOrdinaryUser([&] {
    auto store = open();
    if (read(*store, "A") != 1) return 10;
    const std::vector<std::string> opened{"defaultsForModuleWithName: ignoring " + file() +
                                          ": cannot read it: Permission denied; using the "
                                          "defaults"};
    if (log_.lines() != opened) return 11;
    store->setObject(NSNumber::numberWithLong(20), "A");
    if (store->synchronize() || log_.lines().size() != 2) return 12;
    return log_.lines()[1] == "synchronize: could not save " + file() +
                                  ": cannot read it: Permission denied; it is left as it is"
               ? 0
               : 13;
  });
  ASSERT_EQ(chmod(file().c_str(), 0600), 0);
  if (status == kCannotSwitchUser) GTEST_SKIP() << "cannot switch to nobody here";
  EXPECT_EQ(status, 0);
  expectLastGoodFile();
}

TEST_F(FailedSaveTest, WriteCutShortByAFileSizeLimit) {
  // The limit makes write fail part-way with EFBIG, as a full disk fails it with ENOSPC.
  const int status = inChild([&] {
    // By default SIGXFSZ kills the process. With the signal ignored, write returns EFBIG and the
    // store gets to handle the failure.
    signal(SIGXFSZ, SIG_IGN);
    // The group header alone is 24 characters, so with 16 bytes allowed the write breaks off
    // inside the first line.
    const rlimit limit{16, 16};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    return saveMustFail();
  });
  EXPECT_EQ(status, 0);
  expectLastGoodFile();
}

TEST_F(FailedSaveTest, FullFileSystem) {
  // Differs from every failure code this child can return, so that a missing privilege leads to a
  // skip and not to a failure.
  constexpr int kCannotMount = 77;
  const std::string mountPoint = home_.path() + "/small";
  fs::create_directories(mountPoint);
  const int status = inChild([&] {
    // A mount namespace of its own, made private all the way down, keeps the tmpfs out of the rest
    // of the system and lets it vanish with the child.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
      return kCannotMount;
    }
    setenv("XDG_CONFIG_HOME", mountPoint.c_str(), 1);
    const std::string small = mountPoint + "/quorvane/settings.ini";
    {
      auto store = open();
      store->setObject(NSNumber::numberWithLong(2), "A");
      if (!store->synchronize()) return 11;
    }
    const std::string good = readBytes(small);
    {
      std::ofstream filler(mountPoint + "/filler", std::ios::binary);
      const std::string block(4096, 'x');
      // Writes until the stream fails. A 64k file system holds at most 16 blocks of 4096 bytes,
      // and the settings already saved take some of that room.
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    ScreenSaverDefaults::resetProcessState();
    log_.clear();
    if (const int result = saveMustFail(); result != 0) return result;
    if (readBytes(small) != good) return 30;
    if (namesIn(mountPoint + "/quorvane") != std::vector<std::string>{"settings.ini"}) return 31;
    // Drops the pending 20, so that the 2 read next must come from the file.
    ScreenSaverDefaults::resetProcessState();
    return read(*open(), "A") == 2 ? 0 : 32;
  });
  if (status == kCannotMount) GTEST_SKIP() << "cannot mount a small tmpfs here";
  EXPECT_EQ(status, 0);
  expectLastGoodFile();
}

TEST_F(StoreTest, ConcurrentSaversAlwaysLeaveOneWholeTriple) {
  using Triple = std::tuple<std::int64_t, std::int64_t, std::int64_t>;
  // The triples differ in every position, so any mixture, such as 0 12 5, equals neither of them.
  constexpr Triple kFirst{0, 3, 5};
  constexpr Triple kSecond{2, 12, 6};
  constexpr int kSaves = 250;

  auto saver = [](Triple triple) {
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    int failures = 0;
    for (int i = 0; i < kSaves; ++i) {
      auto store = ScreenSaverDefaults::defaultsForModuleWithName(kModule);
      store->setObject(NSNumber::numberWithLong(std::get<0>(triple)), "A");
      store->setObject(NSNumber::numberWithLong(std::get<1>(triple)), "B");
      store->setObject(NSNumber::numberWithLong(std::get<2>(triple)), "C");
      if (!store->synchronize()) ++failures;
    }
    // _exit leaves without running destructors or exit handlers, so the child does not go on into
    // the rest of the test.
    _exit(failures == 0 ? 0 : 1);
  };
  const pid_t children[] = {saver(kFirst), saver(kSecond)};

  // Read until both savers are done; never stop early, so that no child outlives the test.
  int reads = 0;
  int torn = 0;
  std::string firstTorn;
  bool done[2] = {false, false};
  int statuses[2] = {0, 0};
  while (!done[0] || !done[1]) {
    for (int i = 0; i < 2; ++i) {
      // WNOHANG returns at once while the saver is still running. A child that has been reaped is
      // not asked about again, since that call would fail.
      if (!done[i] && waitpid(children[i], &statuses[i], WNOHANG) == children[i]) done[i] = true;
    }
    // Before the first save there is no file, and the keys would read as 0 0 0, which would be
    // counted as torn.
    if (!fs::exists(file())) continue;
    auto store = ScreenSaverDefaults::defaultsForModuleWithName(kModule);
    const Triple seen{store->integerForKey("A"), store->integerForKey("B"),
                      store->integerForKey("C")};
    ++reads;
    // The count goes up only on a mismatch, and the text is kept for the first one alone.
    if (seen != kFirst && seen != kSecond && torn++ == 0) {
      firstTorn = std::to_string(std::get<0>(seen)) + " " + std::to_string(std::get<1>(seen)) +
                  " " + std::to_string(std::get<2>(seen));
    }
  }
  EXPECT_EQ(torn, 0) << "first: " << firstTorn;
  for (int status : statuses) EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Guards against passing without having looked. The pass that sees the last saver finish still
  // goes on to read the file.
  EXPECT_GT(reads, 0);
  EXPECT_TRUE(log_.lines().empty()) << log_.lines().front();
  EXPECT_EQ(namesIn(directory()), std::vector<std::string>{"settings.ini"});
  RecordProperty("reads", reads);
}

TEST_F(StoreTest, LeavesTheModulesRandomStreamAlone) {
  // Seeds once to learn the first number, then seeds again with the same value and uses the store
  // in between. If opening, saving or reading drew from random() or reseeded it, for a temporary
  // name say, the next number would differ.
  srandom(7);
  const long expected = random();
  srandom(7);
  auto store = open();
  store->setObject(NSNumber::numberWithLong(4), "A");
  ASSERT_TRUE(store->synchronize());
  EXPECT_EQ(read(*open(), "A"), 4);
  EXPECT_EQ(random(), expected);
}

}  // namespace
}  // namespace quorvane
