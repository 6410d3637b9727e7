// The main of every test binary. CTest runs each test case in a process of its own, often in
// parallel, so each process gets a fresh, empty configuration directory: no test can see
// another's saved settings, and none ever touches the user's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string dir = (std::filesystem::temp_directory_path() / "quorvane-config-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return result;
}
