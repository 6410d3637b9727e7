// The configuration sheet against in-memory menus, loader, sheets, beep and workspace.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/Interface.h"
#include "saver/QuorvaneView.h"
#include "saver/Settings.h"
#include "support/TestSupport.h"

namespace quorvane {
namespace {

// A menu that, like the GTK one, leaves its selection alone for a position or title it lacks.
class MemoryPopUpButton : public NSPopUpButton {
 public:
  explicit MemoryPopUpButton(std::vector<std::string> titles) : titles_(std::move(titles)) {}

  // Counts the call even when the position is refused, so a test can tell that a selection was
  // attempted although nothing changed. With eight titles, position 12 leaves `selected` as it
  // was.
  void selectItemAtIndex(std::int64_t index) override {
    ++selectCalls;
    if (index >= 0 && index < static_cast<std::int64_t>(titles_.size())) selected = index;
  }
  // Titles are compared whole and the first match wins, so "7" does not match "17". A title that
  // is not found still counts as a call.
  void selectItemWithTitle(const std::string& title) override {
    ++selectCalls;
    const auto found = std::find(titles_.begin(), titles_.end(), title);
    if (found != titles_.end()) selected = found - titles_.begin();
  }
  std::int64_t indexOfSelectedItem() const override { return selected; }
  // Guards only against no selection. Tests write `selected` directly, so a value they put there
  // must be below the number of titles.
  std::optional<std::string> titleOfSelectedItem() const override {
    if (selected < 0) return std::nullopt;
    return titles_[static_cast<std::size_t>(selected)];
  }
  void setEnabled(bool value) override { enabled = value; }

  // Public so that tests can set states the select methods refuse, such as going back to -1 for no
  // selection, without raising `selectCalls`.
  std::int64_t selected = -1;
  bool enabled = true;
  int selectCalls = 0;

 private:
  std::vector<std::string> titles_;
};

// Needs no behaviour: the tests only compare its address, to see which window was returned or
// ended.
class MemoryWindow : public NSWindow {};

// Gives "3" to "20", so an item's position is its count less 3: "7" is at position 4, and position
// 2 is titled "5".
std::vector<std::string> barCountTitles() {
  std::vector<std::string> titles;
  for (int count = 3; count <= 20; ++count) titles.push_back(std::to_string(count));
  return titles;
}

// Builds a fresh window and three menus on every load and connects them by outlet name, as an
// interface file would; keeps the owner so that tests can send actions as the controls do.
class MemoryNibLoader : public NibLoader {
 public:
  bool loadNibNamed(const NSBundle& bundle, std::string_view name, const NSNibOwner& nibOwner,
                    std::vector<std::shared_ptr<NSObject>>* topLevelObjects) override {
    // What was asked for is recorded before the failure check, so failed attempts count as loads
    // too. A failed load leaves the window, the menus and `owner` untouched.
    ++loads;
    loadedName = std::string(name);
    bundleClass = bundle.className();
    if (fail) return false;
    window = std::make_shared<MemoryWindow>();
    animation = std::make_shared<MemoryPopUpButton>(
        std::vector<std::string>{"Grow", "Slide right", "Slide up"});
    // The titles are copied at each load, so a test that wants other titles must set `barTitles`
    // before it asks for the sheet.
    bars = std::make_shared<MemoryPopUpButton>(barTitles);
    schemes = std::make_shared<MemoryPopUpButton>(
        std::vector<std::string>{"Analogous", "Complementary", "Gradient", "Rainbow", "Random",
                                 "Split complementary", "Triadic", "Tetradic"});
    // A refused outlet or action fails the test here, at the load, rather than later as a menu
    // that never changes.
    EXPECT_TRUE(nibOwner.setOutlet("configSheet", window));
    EXPECT_TRUE(nibOwner.setOutlet("animationTypePopUpButton", animation));
    EXPECT_TRUE(nibOwner.setOutlet("barCountPopUpButton", bars));
    EXPECT_TRUE(nibOwner.setOutlet("colorSchemePopUpButton", schemes));
    for (const char* action : {"colorSchemeUpdate", "okClick", "infoClick", "websiteClick"}) {
      EXPECT_TRUE(nibOwner.hasAction(action)) << action;
    }
    owner = nibOwner;
    // The caller may pass null when it does not want the list of top-level objects.
    if (topLevelObjects) topLevelObjects->push_back(window);
    return true;
  }

  // The user picks a colour scheme: the menu selects it, then sends its action.
  void pickScheme(std::int64_t position) {
    // The selection must come first: the action applies the rule of the scheme selected at that
    // moment, so sending it earlier would apply the previous scheme's rule.
    schemes->selectItemAtIndex(position);
    owner.sendAction("colorSchemeUpdate", schemes.get());
  }

  // Read at every load, so one test can make the first attempt fail and the next succeed.
  bool fail = false;
  int loads = 0;
  std::string loadedName;
  std::string bundleClass;
  std::vector<std::string> barTitles = barCountTitles();
  std::shared_ptr<MemoryWindow> window;
  std::shared_ptr<MemoryPopUpButton> animation, bars, schemes;
  // Filled only by a successful load, so `configureSheet` must have succeeded before a test sends
  // an action through it.
  NSNibOwner owner;
};

struct SheetRecorder : SheetBackend {
  // Keeps bare pointers for comparing addresses. They do not keep a window alive, so the test must
  // hold it itself.
  void endSheet(NSWindow& sheet) override { ended.push_back(&sheet); }
  std::vector<NSWindow*> ended;
};

struct BeepCounter : AlertSoundBackend {
  void beep() override { ++beeps; }
  int beeps = 0;
};

struct WorkspaceRecorder : WorkspaceBackend {
  bool openURL(const NSURL& url) override {
    // The address is recorded before the answer is given, so refused openings are in the list as
    // well.
    opened.push_back(url.absoluteString());
    return succeed;
  }
  bool succeed = true;
  std::vector<std::string> opened;
};

class QuorvaneViewSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each install call hands back the backend it replaces. These are kept so that `TearDown` can
    // put them back.
    previousLoader = interface::installNibLoader(loader);
    previousSheets = interface::installSheetBackend(sheets);
    previousSound = interface::installAlertSound(sound);
    previousWorkspace = interface::installWorkspace(workspace);
  }
  void TearDown() override {
    // The backends are shared by the whole process. Left installed, this fixture's recorders would
    // serve whatever test runs next.
    interface::installNibLoader(previousLoader);
    interface::installSheetBackend(previousSheets);
    interface::installAlertSound(previousSound);
    interface::installWorkspace(previousWorkspace);
  }

  std::unique_ptr<QuorvaneView> makeView() {
    return ScreenSaverView::make<QuorvaneView>({{0, 0}, {320, 200}}, false);
  }

  // Writes behind the view's back, as an earlier run or another view would. A view reads the
  // settings when it is made, so store values before calling `makeView`.
  static void store(const char* key, std::int64_t value) { testing::storeSetting(key, value); }
  static std::int64_t stored(const char* key) { return testing::storedSetting(key); }

  testing::TempConfigHome home;
  testing::LogCapture log;
  std::shared_ptr<MemoryNibLoader> loader = std::make_shared<MemoryNibLoader>();
  std::shared_ptr<SheetRecorder> sheets = std::make_shared<SheetRecorder>();
  std::shared_ptr<BeepCounter> sound = std::make_shared<BeepCounter>();
  std::shared_ptr<WorkspaceRecorder> workspace = std::make_shared<WorkspaceRecorder>();

 private:
  std::shared_ptr<NibLoader> previousLoader;
  std::shared_ptr<SheetBackend> previousSheets;
  std::shared_ptr<AlertSoundBackend> previousSound;
  std::shared_ptr<WorkspaceBackend> previousWorkspace;
};

TEST_F(QuorvaneViewSheetTest, LoadsOnceAndPresetsFromAnEmptyStore) {
  auto view = makeView();
  EXPECT_TRUE(view->hasConfigureSheet());
  const auto window = view->configureSheet();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window, loader->window);
  EXPECT_EQ(loader->loadedName, "ConfigureSheet");
  // A substring check, so a class name that carries extra text such as a namespace still passes.
  EXPECT_NE(loader->bundleClass.find("QuorvaneView"), std::string::npos);
  EXPECT_EQ(loader->animation->indexOfSelectedItem(), 1);
  // Checked by title because the count is matched by title: position 7 of this menu would be "10".
  EXPECT_EQ(loader->bars->titleOfSelectedItem(), "7");
  EXPECT_EQ(loader->schemes->indexOfSelectedItem(), 1);
  EXPECT_TRUE(loader->bars->enabled);  // presetting applies no bar-count rule

  // Another view saves meanwhile; the loaded sheet neither reloads nor reads the store.
  store(kAnimationTypeKey, 2);
  store(kBarCountKey, 12);
  // The selections alone could not show that a preset had run again with the same values. The sum
  // of calls over the three menus does.
  const int selects =
      loader->animation->selectCalls + loader->bars->selectCalls + loader->schemes->selectCalls;
  EXPECT_EQ(view->configureSheet(), window);
  EXPECT_TRUE(view->hasConfigureSheet());
  EXPECT_EQ(loader->loads, 1);
  EXPECT_EQ(
      loader->animation->selectCalls + loader->bars->selectCalls + loader->schemes->selectCalls,
      selects);
  EXPECT_EQ(loader->animation->indexOfSelectedItem(), 1);
  EXPECT_EQ(loader->bars->titleOfSelectedItem(), "7");
}

TEST_F(QuorvaneViewSheetTest, PresetsStoredValuesUncheckedAndMenusKeepWhatTheyLack) {
  store(kAnimationTypeKey, 2);
  store(kBarCountKey, 25);         // no such item
  store(kColorSchemeTypeKey, 12);  // no such item
  auto view = makeView();
  ASSERT_NE(view->configureSheet(), nullptr);
  EXPECT_EQ(loader->animation->indexOfSelectedItem(), 2);
  // The fresh menu had no selection and 25 is not among its titles, so it stays at -1. The value
  // is not moved to the nearest item, "20".
  EXPECT_EQ(loader->bars->indexOfSelectedItem(), -1);
  EXPECT_EQ(loader->schemes->indexOfSelectedItem(), -1);
}

TEST_F(QuorvaneViewSheetTest, ColorSchemeForcesTheBarCount) {
  struct Case {
    std::int64_t scheme;
    const char* expectedTitle;  // null: the selection stays "12"
    bool enabledAfter;
  };
  // Schemes 0 and 5 force three bars and 3 forces seven, and each of these locks the count menu.
  // The others leave the count alone and unlock it.
  const Case cases[] = {
      {0, "3", false},    {1, nullptr, true}, {2, nullptr, true},
      {3, "7", false},    {4, nullptr, true}, {5, "3", false},
      {6, nullptr, true}, {7, nullptr, true}, {-1, nullptr, true},  // none selected
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    auto view = makeView();
    ASSERT_NE(view->configureSheet(), nullptr);
    // Each case starts from "12", which no scheme forces, and from a disabled menu, so that both a
    // forced title and an actual re-enabling show up.
    loader->bars->selectItemWithTitle("12");
    loader->bars->setEnabled(false);
    // Set directly because `selectItemAtIndex` would ignore the -1 case. `pickScheme` cannot be
    // used here for the same reason.
    loader->schemes->selected = c.scheme;
    loader->owner.sendAction("colorSchemeUpdate", loader->schemes.get());
    EXPECT_EQ(loader->bars->titleOfSelectedItem(), c.expectedTitle ? c.expectedTitle : "12");
    EXPECT_EQ(loader->bars->enabled, c.enabledAfter);
  }
  // 7 is the default for an empty store. Had the forced "3" of scheme 0 or 5 been saved, it would
  // show here.
  EXPECT_EQ(stored(kBarCountKey), 7);  // picking stores nothing
}

TEST_F(QuorvaneViewSheetTest, RainbowThenRandomReenablesAndKeepsSeven) {
  auto view = makeView();
  ASSERT_NE(view->configureSheet(), nullptr);
  loader->bars->selectItemWithTitle("15");
  loader->pickScheme(3);
  EXPECT_EQ(loader->bars->titleOfSelectedItem(), "7");
  EXPECT_FALSE(loader->bars->enabled);
  // Random unlocks the menu but does not bring back the 15 that Rainbow replaced.
  loader->pickScheme(4);
  EXPECT_EQ(loader->bars->titleOfSelectedItem(), "7");
  EXPECT_TRUE(loader->bars->enabled);
}

TEST_F(QuorvaneViewSheetTest, OkSavesReadsBackAndEndsTheSheetWithoutRebuilding) {
  auto view = makeView();
  const auto window = view->configureSheet();
  ASSERT_NE(window, nullptr);
  // This view was never put in a window, so its bar list is still empty. The next test repeats the
  // check with bars that have been built.
  const auto* barsBefore = &view->getBarArray();
  const auto barCountBefore = view->getBarArray().size();
  loader->animation->selectItemAtIndex(2);
  loader->bars->selectItemWithTitle("3");
  loader->schemes->selectItemAtIndex(5);
  // Drops the lines logged while the view was made, so that the whole log can be compared below.
  log.clear();

  loader->owner.sendAction("okClick", nullptr);

  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"okClick animationType: 2", "okClick barCount: 3",
                                      "okClick colorSchemeType: 5"}));
  EXPECT_EQ(stored(kAnimationTypeKey), 2);
  EXPECT_EQ(stored(kBarCountKey), 3);
  EXPECT_EQ(stored(kColorSchemeTypeKey), 5);
  EXPECT_EQ(
      ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName)->stringForKey(kBarCountKey),
      "3");
  EXPECT_EQ(view->getAnimationType(), 2);
  EXPECT_EQ(view->getBarCount(), 3);
  EXPECT_EQ(view->getColorSchemeType(), 5);
  // Exactly one entry: the sheet is ended once, and it is the window that `configureSheet`
  // returned.
  EXPECT_EQ(sheets->ended, std::vector<NSWindow*>{window.get()});
  EXPECT_FALSE(view->isDrawBackground());
  EXPECT_EQ(&view->getBarArray(), barsBefore);
  EXPECT_EQ(view->getBarArray().size(), barCountBefore);

  // The next view reads what was saved.
  auto next = makeView();
  EXPECT_EQ(next->getAnimationType(), 2);
  EXPECT_EQ(next->getBarCount(), 3);
  EXPECT_EQ(next->getColorSchemeType(), 5);
}

TEST_F(QuorvaneViewSheetTest, OkLeavesABuiltPictureAlone) {
  auto view = makeView();
  // Bars exist only after all three steps: entering a window asks for a rebuild, the frame marks
  // the view for display, and the display carries the rebuild out.
  view->viewDidMoveToWindow();
  view->animateOneFrame();
  view->displayIfNeeded();
  ASSERT_FALSE(view->isDrawBackground());
  // Compared by address, so bars that were remade would be noticed even if they looked the same.
  std::vector<const Bar*> bars;
  for (const auto& bar : view->getBarArray()) bars.push_back(bar.get());
  ASSERT_FALSE(bars.empty());

  ASSERT_NE(view->configureSheet(), nullptr);
  loader->bars->selectItemWithTitle("3");
  view->okClick(nullptr);

  EXPECT_EQ(view->getBarCount(), 3);
  EXPECT_FALSE(view->isDrawBackground());
  std::vector<const Bar*> after;
  for (const auto& bar : view->getBarArray()) after.push_back(bar.get());
  EXPECT_EQ(after, bars);
}

TEST_F(QuorvaneViewSheetTest, OkWithNothingSelectedStoresZeroForTypeAndScheme) {
  auto view = makeView();
  ASSERT_NE(view->configureSheet(), nullptr);
  // The presets had selected position 1 in both menus, so a stored 0 can only come from saving the
  // missing selection as 0, not -1.
  loader->animation->selected = -1;
  loader->schemes->selected = -1;
  log.clear();
  view->okClick(nullptr);
  EXPECT_EQ(log.count("okClick animationType: 0"), 1u);
  EXPECT_EQ(log.count("okClick colorSchemeType: 0"), 1u);
  EXPECT_EQ(stored(kAnimationTypeKey), 0);
  EXPECT_EQ(stored(kColorSchemeTypeKey), 0);
  EXPECT_EQ(stored(kBarCountKey), 7);
}

// Titles a menu might carry, read as the sheet reads them.
TEST_F(QuorvaneViewSheetTest, OkReadsBarCountTitles) {
  struct Case {
    const char* title;
    std::int64_t stored;
  };
  // Leading blanks, a plus sign and leading zeros are accepted, and text after the digits is
  // ignored: "8 bars" gives 8. A negative number becomes 7 instead of keeping the count held
  // before.
  const Case cases[] = {
      {"12", 12},
      {"  \t9", 9},
      {"+5", 5},
      {"8 bars", 8},
      {"-4", 7},
      {"-0004", 7},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      // Beyond 64 bits the value is clamped and keeps its sign: negative titles become 7.
      {"-9223372036854775808", 7},
      {"-9223372036854775809", 7},
      {"-99999999999999999999999 bars", 7},
      {"9223372036854775808", INT64_MAX},
      {"99999999999999999999999", INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Not the default 7, so that a negative title that kept the previous count would show.
    store(kBarCountKey, 11);
    loader->barTitles = {c.title};
    auto view = makeView();
    ASSERT_NE(view->configureSheet(), nullptr);
    // The menu has a single title and the stored 11 is not among them, so the preset selects
    // nothing and the item has to be chosen by hand.
    loader->bars->selected = 0;
    log.clear();
    view->okClick(nullptr);
    EXPECT_EQ(log.count("okClick barCount: " + std::to_string(c.stored)), 1u);
    // Just the three saved values: a title that was replaced by 7 or clamped adds no message of
    // its own.
    EXPECT_EQ(log.lines().size(), 3u);
    EXPECT_EQ(stored(kBarCountKey), c.stored);
    EXPECT_EQ(view->getBarCount(), c.stored);
  }
}

// A title that is no positive count never reaches the store: the view keeps its count.
TEST_F(QuorvaneViewSheetTest, OkKeepsTheCountForATitleThatIsNoPositiveNumber) {
  store(kBarCountKey, 11);
  // These hold no digits, or amount to zero, or, like "- 5", break off after the sign. "-0" counts
  // as zero and keeps 11, whereas "-4" in the test above becomes 7.
  const char* const titles[] = {"", "   ", "abc", "0", "-0", "+", "- 5"};
  for (const char* title : titles) {
    SCOPED_TRACE(title);
    loader->barTitles = {title};
    auto view = makeView();
    ASSERT_NE(view->configureSheet(), nullptr);
    loader->bars->selected = 0;
    log.clear();
    view->okClick(nullptr);
    // The refusal adds one line ahead of the usual three, which puts the bar count line at index
    // 2.
    ASSERT_EQ(log.lines().size(), 4u);
    EXPECT_EQ(log.lines()[0], "okClick barCount: \"" + std::string(title) +
                                  "\" is not a positive number, "
                                  "keeping 11");
    EXPECT_EQ(log.lines()[2], "okClick barCount: 11");
    EXPECT_EQ(stored(kBarCountKey), 11);
    EXPECT_EQ(view->getBarCount(), 11);
  }

  auto view = makeView();
  ASSERT_NE(view->configureSheet(), nullptr);
  // No selection is told apart from an unusable title: the count is kept in the same way, but the
  // message differs.
  loader->bars->selected = -1;
  log.clear();
  view->okClick(nullptr);
  ASSERT_EQ(log.lines().size(), 4u);
  EXPECT_EQ(log.lines()[0], "okClick barCount: no bar count selected, keeping 11");
  EXPECT_EQ(stored(kBarCountKey), 11);
}

TEST_F(QuorvaneViewSheetTest, InfoLogsPositions) {
  auto view = makeView();
  ASSERT_NE(view->configureSheet(), nullptr);
  loader->bars->selected = 2;  // titled "5"
  loader->schemes->selected = -1;
  log.clear();
  loader->owner.sendAction("infoClick", nullptr);
  // Positions are logged, not meanings: the item titled "5" shows as 2. A missing selection stays
  // -1 here, while `okClick` saves it as 0.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "===================== Info Clicked =====================",
                             "infoAnimationType = 1", "infoBarCount = 2", "infoColorScheme = -1"}));
  EXPECT_TRUE(sheets->ended.empty());
  // The menu stands at "5" but the view still has 7: `infoClick` neither takes over the selection
  // nor ends the sheet.
  EXPECT_EQ(view->getBarCount(), 7);
}

TEST_F(QuorvaneViewSheetTest, WebsiteReportsWhetherTheAddressOpened) {
  auto view = makeView();
  ASSERT_NE(view->configureSheet(), nullptr);
  for (const bool succeed : {true, false}) {
    workspace->succeed = succeed;
    log.clear();
    loader->owner.sendAction("websiteClick", nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{succeed ? "success is YES" : "success is NO"});
  }
  // Both attempts reached the workspace, including the one it refused.
  ASSERT_EQ(workspace->opened.size(), 2u);
  EXPECT_EQ(workspace->opened[0], QUORVANE_WEBSITE);
  EXPECT_TRUE(sheets->ended.empty());
}

TEST_F(QuorvaneViewSheetTest, FailedLoadLogsBeepsAndTriesAgain) {
  loader->fail = true;
  auto view = makeView();
  log.clear();
  EXPECT_EQ(view->configureSheet(), nullptr);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"Failed to load configure sheet."});
  EXPECT_EQ(sound->beeps, 1);
  // Actions on a sheet that never loaded act on absent menus.
  view->colorSchemeUpdate(nullptr);
  log.clear();
  view->infoClick(nullptr);
  EXPECT_EQ(log.count("infoBarCount = -1"), 1u);

  loader->fail = false;
  log.clear();
  EXPECT_NE(view->configureSheet(), nullptr);
  // The failure is not remembered: asking again loads again, and the second attempt succeeds
  // without a message or another beep.
  EXPECT_EQ(loader->loads, 2);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(sound->beeps, 1);
}

TEST(InterfaceDefaults, FailSafelyWithNoBackendInstalled) {
  testing::LogCapture log;
  // Installing null leaves no test backend in place. What was installed before is kept for the end
  // of the test.
  const auto loader = interface::installNibLoader(nullptr);
  const auto sheets = interface::installSheetBackend(nullptr);
  const auto sound = interface::installAlertSound(nullptr);
  const auto workspace = interface::installWorkspace(nullptr);
  auto view = ScreenSaverView::make<QuorvaneView>({{0, 0}, {64, 64}}, true);
  log.clear();
  EXPECT_EQ(view->configureSheet(), nullptr);
  EXPECT_EQ(log.count("Failed to load configure sheet."), 1u);
  view->websiteClick(nullptr);
  EXPECT_EQ(log.count("success is NO"), 1u);
  // Nothing is checked after these two calls; the test only needs them to return with no backend
  // behind them.
  NSApplication::sharedApplication().endSheet(std::make_shared<MemoryWindow>());
  NSBeep();
  // The checks above are EXPECTs, which carry on after a failure, so a failed one does not skip
  // this restoring.
  interface::installNibLoader(loader);
  interface::installSheetBackend(sheets);
  interface::installAlertSound(sound);
  interface::installWorkspace(workspace);
}

TEST(NSURLTest, AcceptsOnlyAbsoluteAddresses) {
  EXPECT_EQ(NSURL::initWithString("https://quorvane.org/")->absoluteURL().absoluteString(),
            "https://quorvane.org/");
  EXPECT_TRUE(NSURL::initWithString(QUORVANE_WEBSITE).has_value());
  // In order: empty, no scheme, a path alone, a space in the host, a trailing newline and an
  // unclosed bracket. Each must give no URL at all.
  for (const char* bad :
       {"", "quorvane.org", "/relative/path", "https://a b/", "http://x/\n", "https://[broken/"}) {
    EXPECT_FALSE(NSURL::initWithString(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace quorvane
