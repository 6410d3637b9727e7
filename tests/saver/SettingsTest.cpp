// Loading and saving the three settings through the store, as a view does.
#include <glib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "saver/Settings.h"
#include "support/TestSupport.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

// Each field starts at -100, a value no test expects, so a field that loadSettings leaves
// unwritten fails its comparison. refs() ties the fields to a SettingsFields in the order
// animation, bar count, colour scheme, and loads and saves write back through it, so the Fields
// object must outlive the call.
struct Fields {
  std::int64_t animationType = -100;
  std::int64_t barCount = -100;
  std::int64_t colorSchemeType = -100;
  SettingsFields refs() { return {animationType, barCount, colorSchemeType}; }
};

// Process state is reset on both sides of each test, so nothing set by one test reaches the next.
// home_ is a member, so the config directory exists before SetUp runs and outlasts TearDown.
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { ScreenSaverDefaults::resetProcessState(); }
  void TearDown() override { ScreenSaverDefaults::resetProcessState(); }

  std::string file() const { return home_.path() + "/quorvane/settings.ini"; }

  // Replaces the whole file. The directory comes first because ofstream does not create one, and
  // the temporary stream closes at the end of its statement, so the text is on disk before the
  // next load.
  void writeStore(const std::string& entries) {
    fs::create_directories(home_.path() + "/quorvane");
    std::ofstream(file()) << "[" << MyModuleName << "]\n" << entries;
  }

  std::string storeBytes() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  // The entries as they stand in the file, or "-" where there is none.
  std::string fileEntries() const {
    // Reads with GLib directly rather than through ScreenSaverDefaults, so overrides and
    // registered defaults cannot show up here. A file holding only BarCount=12 gives "- 12 -"; a
    // missing or unparsable file gives an empty string.
    GKeyFile* keys = g_key_file_new();
    std::string text;
    if (g_key_file_load_from_file(keys, file().c_str(), G_KEY_FILE_NONE, nullptr)) {
      for (const char* key : {kAnimationTypeKey, kBarCountKey, kColorSchemeTypeKey}) {
        gchar* value = g_key_file_get_value(keys, MyModuleName, key, nullptr);
        text += std::string(text.empty() ? "" : " ") + (value != nullptr ? value : "-");
        // g_free accepts null, so an absent key needs no branch.
        g_free(value);
      }
    }
    g_key_file_free(keys);
    return text;
  }

  testing::TempConfigHome home_;
  testing::LogCapture log_;
};

TEST_F(SettingsTest, LoadsWhatTheStoreHolds) {
  struct Case {
    const char* name;
    const char* entries;  // nullptr: no store file at all
    std::int64_t animationType, barCount, colorSchemeType;
  };
  // Absent keys come back as 1, 7 and 1. Stored integers are not clamped: 9, 1000 and -1 arrive as
  // written.
  const Case cases[] = {
      {"empty store", nullptr, 1, 7, 1},
      {"empty group", "", 1, 7, 1},
      {"only BarCount", "BarCount=12\n", 1, 12, 1},
      {"scheme out of range", "ColorSchemeType=9\n", 1, 7, 9},
      {"all three", "AnimationType=0\nBarCount=1000\nColorSchemeType=-1\n", 0, 1000, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Process state is not reset between cases, so each load must notice that the file has changed
    // or gone.
    fs::remove_all(home_.path() + "/quorvane");
    if (c.entries != nullptr) writeStore(c.entries);
    // Without this, lines from earlier cases would break the exact three-line comparison.
    log_.clear();
    Fields fields;
    loadSettings(fields.refs());
    EXPECT_EQ(fields.animationType, c.animationType);
    EXPECT_EQ(fields.barCount, c.barCount);
    EXPECT_EQ(fields.colorSchemeType, c.colorSchemeType);
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{
                  "initWithFrame animationType: " + std::to_string(c.animationType),
                  "initWithFrame barCount: " + std::to_string(c.barCount),
                  "initWithFrame colorSchemeType: " + std::to_string(c.colorSchemeType)}));
  }
  // Loading registers defaults but writes nothing.
  fs::remove_all(home_.path() + "/quorvane");
  Fields fields;
  loadSettings(fields.refs());
  EXPECT_FALSE(fs::exists(home_.path() + "/quorvane"));
}

TEST_F(SettingsTest, SavedValuesReachTheFieldsTheFileAndTheNextView) {
  Fields view;
  loadSettings(view.refs());
  auto store = ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName);
  saveSettings(*store, 2, 3, 5, view.refs());
  EXPECT_EQ(view.animationType, 2);
  EXPECT_EQ(view.barCount, 3);
  EXPECT_EQ(view.colorSchemeType, 5);
  // The file is already written when saveSettings returns; no separate flush is needed.
  EXPECT_EQ(fileEntries(), "2 3 5");

  ScreenSaverDefaults::resetProcessState();  // the next run
  Fields next;
  loadSettings(next.refs());
  EXPECT_EQ(next.animationType, 2);
  EXPECT_EQ(next.barCount, 3);
  EXPECT_EQ(next.colorSchemeType, 5);
  EXPECT_EQ(
      ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName)->stringForKey(kBarCountKey),
      "3");
}

TEST_F(SettingsTest, RegisteringTheDefaultsAgainChangesNoEntry) {
  Fields first;
  loadSettings(first.refs());
  saveSettings(*ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName), 0, 12, 6,
               first.refs());
  // 0, 12 and 6 all differ from the defaults 1, 7 and 1, so a second registration that overwrote
  // an entry would show in both the fields and the bytes.
  const std::string saved = storeBytes();

  Fields second;
  loadSettings(second.refs());
  EXPECT_EQ(second.animationType, 0);
  EXPECT_EQ(second.barCount, 12);
  EXPECT_EQ(second.colorSchemeType, 6);
  EXPECT_EQ(storeBytes(), saved);
}

TEST_F(SettingsTest, FieldsTakeWhatTheStoreReturnsAndOverridesAreNeverSaved) {
  // 20 differs from both the default 7 and the saved 3, so the result shows which source won.
  ScreenSaverDefaults::setOverride(MyModuleName, kBarCountKey, NSNumber::numberWithLong(20));
  Fields view;
  loadSettings(view.refs());
  EXPECT_EQ(view.barCount, 20);
  saveSettings(*ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName), 2, 3, 5, view.refs());
  EXPECT_EQ(view.barCount, 20);  // read back through the override
  EXPECT_EQ(fileEntries(), "2 3 5");
  ScreenSaverDefaults::clearOverrides();
}

TEST_F(SettingsTest, BrokenStoreLoadsTheDefaultsAndTheNextSaveKeepsIt) {
  writeStore("BarCount=many\n");
  Fields view;
  loadSettings(view.refs());
  EXPECT_EQ(view.barCount, 7);
  // Stops the test here if the count is wrong, since the indexing below would run past the end.
  // The warning comes first, then the three field lines, which puts barCount at index 2.
  ASSERT_EQ(log_.lines().size(), 4u);
  EXPECT_EQ(log_.lines()[0], "objectForKey: ignoring BarCount=\"many\" in [" +
                                 std::string(MyModuleName) + "] of " + file() + ": not an integer");
  EXPECT_EQ(log_.lines()[2], "initWithFrame barCount: 7");

  fs::resize_file(file(), 3);  // now not even a key file
  // Taken before the save, which replaces the file and leaves these bytes under the .broken name.
  const std::string broken = storeBytes();
  saveSettings(*ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName), 1, 3, 0, view.refs());
  EXPECT_EQ(fileEntries(), "1 3 0");
  std::ifstream kept(file() + ".broken", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::string keptBytes((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  EXPECT_EQ(keptBytes, broken);
}

}  // namespace
}  // namespace quorvane
