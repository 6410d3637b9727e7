/*
 * Drives OutputFile in a fresh temporary directory per test: what is written collects in a
 * temporary file beside the final name, commit gives it that name, and an object dropped before
 * commit takes its temporary file with it. Directory listings are the main evidence, since a stray
 * temporary file or a name that appears too early shows up there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hosts/headless/OutputFile.h"

namespace quorvane::headless {
namespace {

namespace fs = std::filesystem;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quorvane-out-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Set only once mkdtemp has succeeded; otherwise dir_ stays empty and TearDown has nothing to
    // remove.
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(OutputFileTest, TheNameAppearsOnlyAtCommitWithTheWholeContents) {
  const std::string path = (dir_ / "picture.png").string();
  std::string error;
  auto file = OutputFile::create(path, &error);
  ASSERT_TRUE(file) << error;
  ASSERT_TRUE(file->write("abc", 3));
  EXPECT_FALSE(fs::exists(path));
  // The same directory means the same file system, without which a finished file cannot simply be
  // renamed into place.
  EXPECT_EQ(fs::path(file->temporaryPath()).parent_path(), dir_);
  ASSERT_TRUE(file->write("def", 3));
  ASSERT_TRUE(file->commit(&error)) << error;
  std::ifstream in(path);
  std::stringstream contents;
  contents << in.rdbuf();
  EXPECT_EQ(contents.str(), "abcdef");
  EXPECT_EQ(entries(), std::vector<std::string>{"picture.png"});
  // The usual permissions, not mkstemp's owner-only ones.
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // umask can only be read by setting it, so the second call puts the old value back. With a mask
  // of 022 the expected mode is 0644.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
}

TEST_F(OutputFileTest, DroppedWithoutCommitLeavesNothingAndKeepsAnOldFile) {
  const std::string path = (dir_ / "old.png").string();
  { std::ofstream(path) << "old"; }
  {
    // The inner block ends the object's life before the directory is listed. A null error pointer
    // is accepted.
    auto file = OutputFile::create(path, nullptr);
    ASSERT_TRUE(file);
    file->write("half", 4);
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"old.png"});
  std::ifstream in(path);
  std::string contents;
  in >> contents;
  EXPECT_EQ(contents, "old");
}

TEST_F(OutputFileTest, AnUnwritablePlaceIsOneClearError) {
  { std::ofstream(dir_ / "plain") << "x"; }
  for (const fs::path& path : {dir_ / "missing" / "a.png", dir_ / "plain" / "a.png"}) {
    std::string error;
    EXPECT_FALSE(OutputFile::create(path.string(), &error));
    EXPECT_NE(error.find(path.string()), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
  // A directory in the way of the final name is refused at once, and left alone.
  fs::create_directory(dir_ / "taken.png");
  std::string error;
  EXPECT_FALSE(OutputFile::create((dir_ / "taken.png").string(), &error));
  EXPECT_NE(error.find("taken.png"), std::string::npos) << error;
  EXPECT_EQ(entries(), (std::vector<std::string>{"plain", "taken.png"}));
}

}  // namespace
}  // namespace quorvane::headless
