// The configuration sheet on real GTK: the compiled-in interface file, its outlets and actions,
// and the GTK menus' answer to positions and titles they lack. Needs an X display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hosts/gtk/GtkInterface.h"
#include "hosts/gtk/GtkTestSupport.h"
#include "saver/QuorvaneView.h"
#include "saver/Settings.h"
#include "support/TestSupport.h"

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace quorvane::gtk {
namespace {

// GLib's warnings and criticals seen since the writer was installed.
int gWarnings = 0;

GLogWriterOutput countingWriter(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer) {
  if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) != 0) ++gWarnings;
  return g_log_writer_default(level, fields, count, nullptr);
}

bool gtkReady() {
  static const bool ready = [] {
    if (std::getenv("DISPLAY") == nullptr) return false;
    setenv("NO_AT_BRIDGE", "1", 1);    // no accessibility bus under Xvfb, and no warning about it
    testing::clearScaleEnvironment();  // the sheet's pop-ups are picked at scale 1
    if (!gtk_init_check(nullptr, nullptr)) return false;
    g_log_set_writer_func(countingWriter, nullptr, nullptr);
    return true;
  }();
  return ready;
}

struct WorkspaceRecorder : WorkspaceBackend {
  bool openURL(const NSURL& url) override {
    opened.push_back(url.absoluteString());
    return true;
  }
  std::vector<std::string> opened;
};

class GtkSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE(gtkReady(), "no X display (DISPLAY unset or unusable): GTK tests skipped");
    installGtkInterface([this](NSWindow& sheet) { ended.push_back(&sheet); });
  }
  void TearDown() override {
    interface::installNibLoader(nullptr);
    interface::installSheetBackend(nullptr);
    interface::installAlertSound(nullptr);
    interface::installWorkspace(nullptr);
  }

  static void store(const char* key, std::int64_t value) { testing::storeSetting(key, value); }
  static std::int64_t stored(const char* key) { return testing::storedSetting(key); }

  std::unique_ptr<QuorvaneView> view = nullptr;
  GtkWidget* root = nullptr;
  GtkComboBox* combo(const char* id) const { return GTK_COMBO_BOX(findWidget(root, id)); }
  GtkButton* button(const char* id) const { return GTK_BUTTON(findWidget(root, id)); }
  static std::string activeText(GtkComboBox* box) {
    gchar* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(box));
    std::string result = text ? text : "(none)";
    g_free(text);
    return result;
  }

  // Loads the sheet of a new view; fails the test when any of the .ui's parts is missing.
  void loadSheet() {
    view = ScreenSaverView::make<QuorvaneView>({{0, 0}, {200, 120}}, true);
    const auto sheet = view->configureSheet();
    auto* window = dynamic_cast<GtkSheetWindow*>(sheet.get());
    ASSERT_NE(window, nullptr);
    root = GTK_WIDGET(window->widget());
    for (const char* id :
         {"animationTypePopUpButton", "barCountPopUpButton", "colorSchemePopUpButton"}) {
      ASSERT_TRUE(GTK_IS_COMBO_BOX_TEXT(findWidget(root, id))) << id;
    }
    for (const char* id : {"okButton", "infoButton", "websiteButton"}) {
      ASSERT_TRUE(GTK_IS_BUTTON(findWidget(root, id))) << id;
    }
  }

  testing::TempConfigHome home;
  testing::LogCapture log;
  std::vector<NSWindow*> ended;
};

TEST_F(GtkSheetTest, CompiledInSheetConnectsOutletsAndActions) {
  // A stray file of the same name in the working directory is never what gets loaded.
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(home.path());
  std::ofstream(home.path() + "/ConfigureSheet.ui") << "<interface><broken";
  ASSERT_NO_FATAL_FAILURE(loadSheet());
  std::filesystem::current_path(previous);

  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(root)), "Quorvane Options");
  EXPECT_EQ(activeText(combo("animationTypePopUpButton")), "Slide right");
  EXPECT_EQ(activeText(combo("barCountPopUpButton")), "7");
  EXPECT_EQ(activeText(combo("colorSchemePopUpButton")), "Complementary");
  EXPECT_EQ(view->configureSheet().get(), view->configureSheet().get());

  // The user's picks in the colour-scheme menu reach colorSchemeUpdate.
  GtkWidget* bars = GTK_WIDGET(combo("barCountPopUpButton"));
  gtk_combo_box_set_active(combo("colorSchemePopUpButton"), 3);
  EXPECT_EQ(activeText(combo("barCountPopUpButton")), "7");
  EXPECT_FALSE(gtk_widget_get_sensitive(bars));
  gtk_combo_box_set_active(combo("colorSchemePopUpButton"), 5);
  EXPECT_EQ(activeText(combo("barCountPopUpButton")), "3");
  EXPECT_FALSE(gtk_widget_get_sensitive(bars));
  gtk_combo_box_set_active(combo("colorSchemePopUpButton"), 4);
  EXPECT_TRUE(gtk_widget_get_sensitive(bars));
  gtk_combo_box_set_active(combo("animationTypePopUpButton"), 2);

  log.clear();
  gtk_button_clicked(button("infoButton"));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "===================== Info Clicked =====================",
                             "infoAnimationType = 2", "infoBarCount = 0", "infoColorScheme = 4"}));

  const auto workspace = std::make_shared<WorkspaceRecorder>();
  interface::installWorkspace(workspace);
  log.clear();
  gtk_button_clicked(button("websiteButton"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"success is YES"});
  EXPECT_EQ(workspace->opened, std::vector<std::string>{QUORVANE_WEBSITE});

  gtk_widget_show(root);
  log.clear();
  gtk_button_clicked(button("okButton"));
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"okClick animationType: 2", "okClick barCount: 3",
                                      "okClick colorSchemeType: 4"}));
  EXPECT_EQ(stored(kAnimationTypeKey), 2);
  EXPECT_EQ(stored(kBarCountKey), 3);
  EXPECT_EQ(stored(kColorSchemeTypeKey), 4);
  EXPECT_EQ(view->getBarCount(), 3);
  EXPECT_EQ(ended, std::vector<NSWindow*>{view->configureSheet().get()});
  EXPECT_FALSE(gtk_widget_get_visible(root));  // ending the sheet hides it; the view keeps it

  // Closing the window is a cancel: it is hidden, not destroyed, and nothing is stored.
  gtk_widget_show(root);
  const int warnings = gWarnings;
  GdkEvent* close = gdk_event_new(GDK_DELETE);
  close->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(root)));
  gtk_main_do_event(close);
  gdk_event_free(close);
  EXPECT_FALSE(gtk_widget_get_visible(root));
  EXPECT_EQ(view->configureSheet().get(), ended.at(0));
  gtk_widget_show(root);
  EXPECT_TRUE(gtk_widget_get_visible(root));
  EXPECT_EQ(gWarnings, warnings);
  EXPECT_EQ(ended.size(), 1u);
}

TEST_F(GtkSheetTest, PresettingSendsNoActionAndMenusKeepWhatTheyLack) {
  store(kColorSchemeTypeKey, 0);  // analogous would force "3" if presetting sent the action
  store(kBarCountKey, 12);
  ASSERT_NO_FATAL_FAILURE(loadSheet());
  EXPECT_EQ(activeText(combo("barCountPopUpButton")), "12");
  EXPECT_TRUE(gtk_widget_get_sensitive(findWidget(root, "barCountPopUpButton")));
  EXPECT_EQ(activeText(combo("colorSchemePopUpButton")), "Analogous");

  const int warnings = gWarnings;
  store(kAnimationTypeKey, -1);
  store(kBarCountKey, 25);
  store(kColorSchemeTypeKey, 12);
  ASSERT_NO_FATAL_FAILURE(loadSheet());
  EXPECT_EQ(gtk_combo_box_get_active(combo("animationTypePopUpButton")), -1);
  EXPECT_EQ(gtk_combo_box_get_active(combo("barCountPopUpButton")), -1);
  EXPECT_EQ(gtk_combo_box_get_active(combo("colorSchemePopUpButton")), -1);
  EXPECT_EQ(gWarnings, warnings);
}

// Runs the main loop until the condition holds, for at most about five seconds.
template <class Condition>
bool pumpUntil(Condition condition) {
  for (int turn = 0; turn < 500 && !condition(); ++turn) {
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
    if (!condition()) g_usleep(10000);
  }
  return condition();
}

bool popupShown(GtkComboBox* box) {
  gboolean shown = FALSE;
  g_object_get(box, "popup-shown", &shown, nullptr);
  return shown != FALSE;
}

// Clicks the menu open and presses keys, through XTest as the user's mouse and keyboard do: the
// selected item is highlighted, Down moves on, Return picks, Escape cancels.
void pressInPopup(GtkComboBox* box, std::initializer_list<guint> keys) {
  GtkWidget* widget = GTK_WIDGET(box);
  Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget));
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  int x = 0, y = 0;
  gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
  XTestFakeMotionEvent(display, -1, x + allocation.x + allocation.width / 2,
                       y + allocation.y + allocation.height / 2, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  ASSERT_TRUE(pumpUntil([&] { return popupShown(box); }));
  GList* menus = gtk_menu_get_for_attach_widget(widget);
  ASSERT_NE(menus, nullptr) << "the pop-up is not a menu";
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(menus->data)) != FALSE; }));
  for (const guint key : keys) {
    const KeyCode code = XKeysymToKeycode(display, key);
    ASSERT_NE(code, 0);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
  }
  XFlush(display);
  ASSERT_TRUE(pumpUntil([&] { return !popupShown(box); }));
}

// A pick always sends the action, even of the item already selected: with analogous saved and
// 10 bars, picking Analogous again sets 3 bars and locks the menu, as the sheet means it to.
TEST_F(GtkSheetTest, PickingTheSelectedSchemeAgainSendsTheAction) {
  store(kColorSchemeTypeKey, 0);
  store(kBarCountKey, 10);
  ASSERT_NO_FATAL_FAILURE(loadSheet());
  gtk_widget_show(root);
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(root) != FALSE; }));
  GtkComboBox* schemes = combo("colorSchemePopUpButton");
  GtkWidget* bars = GTK_WIDGET(combo("barCountPopUpButton"));
  EXPECT_EQ(activeText(combo("barCountPopUpButton")), "10");
  ASSERT_TRUE(gtk_widget_get_sensitive(bars));

  // Cancelling the pop-up is not a pick.
  ASSERT_NO_FATAL_FAILURE(pressInPopup(schemes, {GDK_KEY_Escape}));
  EXPECT_EQ(activeText(combo("barCountPopUpButton")), "10");
  EXPECT_TRUE(gtk_widget_get_sensitive(bars));

  ASSERT_NO_FATAL_FAILURE(pressInPopup(schemes, {GDK_KEY_Return}));
  EXPECT_EQ(activeText(schemes), "Analogous");
  EXPECT_EQ(activeText(combo("barCountPopUpButton")), "3");
  EXPECT_FALSE(gtk_widget_get_sensitive(bars));
  gtk_button_clicked(button("okButton"));
  EXPECT_EQ(stored(kColorSchemeTypeKey), 0);
  EXPECT_EQ(stored(kBarCountKey), 3);

  // Picking another item through the pop-up works as before.
  gtk_widget_show(root);
  gtk_combo_box_set_active(schemes, 4);  // random: unlocks the count
  ASSERT_TRUE(gtk_widget_get_sensitive(bars));
  ASSERT_NO_FATAL_FAILURE(pressInPopup(schemes, {GDK_KEY_Down, GDK_KEY_Return}));
  EXPECT_EQ(activeText(schemes), "Split complementary");
  EXPECT_EQ(activeText(combo("barCountPopUpButton")), "3");
  EXPECT_FALSE(gtk_widget_get_sensitive(bars));
}

TEST_F(GtkSheetTest, MenuLeavesItsSelectionForAPositionOrTitleItLacks) {
  GtkWidget* box = gtk_combo_box_text_new();
  g_object_ref_sink(box);
  for (const char* title : {"3", "7", "12"}) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(box), title);
  }
  GtkPopUpButton menu(GTK_COMBO_BOX_TEXT(box));
  EXPECT_EQ(menu.indexOfSelectedItem(), -1);
  EXPECT_EQ(menu.titleOfSelectedItem(), std::nullopt);
  menu.selectItemWithTitle("12");
  EXPECT_EQ(menu.indexOfSelectedItem(), 2);

  const int warnings = gWarnings;
  const std::int64_t positions[] = {-1,        3,        INT_MAX, (std::int64_t{1} << 32) + 1,
                                    INT64_MAX, INT64_MIN};
  for (const std::int64_t position : positions) {
    menu.selectItemAtIndex(position);
    EXPECT_EQ(menu.indexOfSelectedItem(), 2) << position;
  }
  for (const char* title : {"", "9", "12 ", "Twelve"}) {
    menu.selectItemWithTitle(title);
    EXPECT_EQ(menu.titleOfSelectedItem(), "12") << title;
  }
  menu.selectItemAtIndex(0);
  EXPECT_EQ(menu.titleOfSelectedItem(), "3");
  menu.setEnabled(false);
  EXPECT_FALSE(gtk_widget_get_sensitive(box));

  GtkWidget* emptyBox = gtk_combo_box_text_new();
  g_object_ref_sink(emptyBox);
  GtkPopUpButton empty(GTK_COMBO_BOX_TEXT(emptyBox));
  empty.selectItemAtIndex(0);
  empty.selectItemWithTitle("3");
  EXPECT_EQ(empty.indexOfSelectedItem(), -1);
  EXPECT_EQ(gWarnings, warnings);
  g_object_unref(emptyBox);
  g_object_unref(box);
}

TEST_F(GtkSheetTest, LoaderFailsWithoutLeavingWindowsBehind) {
  const auto before = testing::countToplevelWindows();
  const NSBundle bundle = NSBundle::bundleForClass(typeid(QuorvaneView));

  NSNibOwner owner;
  std::shared_ptr<NSWindow> window;
  owner.addOutlet<NSWindow>("configSheet", [&](std::shared_ptr<NSWindow> w) { window = w; });
  const int warnings = gWarnings;
  log.clear();
  EXPECT_FALSE(bundle.loadNibNamed("NoSuchSheet", owner, nullptr));

  // An owner without the file's actions: the file and the owner disagree, so nothing loads.
  owner.addAction("colorSchemeUpdate", [](NSObject*) {});
  EXPECT_FALSE(bundle.loadNibNamed("ConfigureSheet", owner, nullptr));
  EXPECT_EQ(window, nullptr);
  // Each failure is a line of the program's log, not a GLib warning beside it.
  EXPECT_EQ(gWarnings, warnings);
  ASSERT_GE(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].rfind("/org/quorvane/saver/NoSuchSheet.ui: ", 0), 0u) << log.lines()[0];
  EXPECT_EQ(log.lines().back().rfind("/org/quorvane/saver/ConfigureSheet.ui: the owner has no "
                                     "action \"",
                                     0),
            0u)
      << log.lines().back();
  EXPECT_EQ(testing::countToplevelWindows(), before);

  int clicks = 0;
  for (const char* action : {"okClick", "infoClick", "websiteClick"}) {
    owner.addAction(action, [&](NSObject*) { ++clicks; });
  }
  std::vector<std::shared_ptr<NSObject>> topLevel;
  ASSERT_TRUE(bundle.loadNibNamed("ConfigureSheet", owner, &topLevel));
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(topLevel, std::vector<std::shared_ptr<NSObject>>{window});
  auto* gtkWindow = dynamic_cast<GtkSheetWindow*>(window.get());
  ASSERT_NE(gtkWindow, nullptr);
  gtk_button_clicked(GTK_BUTTON(findWidget(GTK_WIDGET(gtkWindow->widget()), "okButton")));
  EXPECT_EQ(clicks, 1);
  topLevel.clear();
  window.reset();
  EXPECT_EQ(testing::countToplevelWindows(), before);
}

}  // namespace
}  // namespace quorvane::gtk
