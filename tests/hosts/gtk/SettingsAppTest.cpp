// quorvane-settings under X: the window comes up with a moving preview, and a screenshot of it
// shows the preview's bars. Needs an X display.
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/common/IdleValues.h"
#include "hosts/gtk/GtkInterface.h"
#include "hosts/gtk/GtkTestSupport.h"
#include "hosts/gtk/SettingsApp.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/Settings.h"
#include "support/HostProcess.h"
#include "support/TestSupport.h"

// After GTest and GTK: Xlib's macros (None, Bool) would break their headers.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

struct AppRun {
  int status = -1;  // the exit status, or -1 when it did not exit normally
  std::string output;
  std::string errors;
};

// Runs the app with the test's environment; the accessibility bridge stays off unless asked for.
AppRun runSettings(const std::vector<std::string>& arguments, bool accessibility = false) {
  std::vector<gchar*> argv{const_cast<gchar*>(QUORVANE_SETTINGS_PATH)};
  for (const auto& argument : arguments) argv.push_back(const_cast<gchar*>(argument.c_str()));
  argv.push_back(nullptr);
  gchar** env = g_get_environ();
  env = accessibility ? g_environ_unsetenv(env, "NO_AT_BRIDGE")
                      : g_environ_setenv(env, "NO_AT_BRIDGE", "1", TRUE);
  for (const char* name : quorvane::testing::kScaleVariables) env = g_environ_unsetenv(env, name);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait = 0;
  GError* error = nullptr;
  AppRun run;
  if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait,
                   &error)) {
    run.status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
    run.output = out ? out : "";
    run.errors = err ? err : "";
  } else {
    run.errors = error->message;
    g_error_free(error);
  }
  g_free(out);
  g_free(err);
  g_strfreev(env);
  return run;
}

// The bars are painted at saturation 0.85 and full brightness; the window's own widgets are
// greys, and the gaps between bars are black.
struct BarPixels {
  double share = 0;                 // of the whole picture
  std::set<int> hueBuckets;         // twelfths of the colour wheel seen
  std::set<std::uint32_t> colours;  // exact RGB values of those pixels
};

BarPixels countBarPixels(cairo_surface_t* picture) {
  const int width = cairo_image_surface_get_width(picture);
  const int height = cairo_image_surface_get_height(picture);
  const int stride = cairo_image_surface_get_stride(picture);
  const unsigned char* data = cairo_image_surface_get_data(picture);
  BarPixels result;
  long count = 0;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < width; ++x) {
      const int r = static_cast<int>((row[x] >> 16) & 0xff);
      const int g = static_cast<int>((row[x] >> 8) & 0xff);
      const int b = static_cast<int>(row[x] & 0xff);
      const int max = std::max({r, g, b});
      const int min = std::min({r, g, b});
      if (max < 230 || (max - min) * 100 < max * 75) continue;
      ++count;
      result.colours.insert(row[x] & 0xffffff);
      double hue = 0;
      const double d = max - min;
      if (max == r)
        hue = (g - b) / d;
      else if (max == g)
        hue = 2 + (b - r) / d;
      else
        hue = 4 + (r - g) / d;
      hue = hue < 0 ? hue + 6 : hue;
      result.hueBuckets.insert(static_cast<int>(hue * 2) % 12);
    }
  }
  result.share = static_cast<double>(count) / (static_cast<double>(width) * height);
  return result;
}

TEST(SettingsAppTest, ScreenshotShowsThePreviewsBars) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: settings app not run";
  quorvane::testing::TempConfigHome home;
  const std::string path = home.path() + "/settings.png";
  const AppRun run = runSettings({"--screenshot", path, "--frames", "10"});
  ASSERT_EQ(run.status, 0) << run.errors;

  cairo_surface_t* picture = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
  EXPECT_GE(cairo_image_surface_get_width(picture), 480);
  EXPECT_GE(cairo_image_surface_get_height(picture), 300);
  const BarPixels bars = countBarPixels(picture);
  // The preview fills most of the window with bars of the complementary scheme: two hues.
  EXPECT_GT(bars.share, 0.4);
  EXPECT_GE(bars.hueBuckets.size(), 2u);
  EXPECT_LE(bars.hueBuckets.size(), 4u);
  cairo_surface_destroy(picture);
}

cairo_surface_t* screenshot(const std::string& path, const char* frames) {
  const AppRun run = runSettings({"--screenshot", path, "--frames", frames});
  EXPECT_EQ(run.status, 0) << run.errors;
  return cairo_image_surface_create_from_png(path.c_str());
}

struct SurfaceFree {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Picture = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// Screenshots of two launches, after the given numbers of preview frames; null when one failed.
std::pair<Picture, Picture> twoLaunches(const std::string& dir, const char* firstFrames,
                                        const char* secondFrames) {
  Picture first(screenshot(dir + "/first.png", firstFrames));
  Picture second(screenshot(dir + "/second.png", secondFrames));
  if (cairo_surface_status(first.get()) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_status(second.get()) != CAIRO_STATUS_SUCCESS) {
    ADD_FAILURE() << "no screenshot";
    return {};
  }
  return {std::move(first), std::move(second)};
}

// The preview moves: later frames show the bars elsewhere.
TEST(SettingsAppTest, PreviewMoves) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: settings app not run";
  quorvane::testing::TempConfigHome home;
  const auto [early, late] = twoLaunches(home.path(), "3", "30");
  ASSERT_TRUE(early && late);
  ASSERT_EQ(cairo_image_surface_get_width(early.get()), cairo_image_surface_get_width(late.get()));
  ASSERT_EQ(cairo_image_surface_get_height(early.get()),
            cairo_image_surface_get_height(late.get()));
  const int height = cairo_image_surface_get_height(early.get());
  const int stride = cairo_image_surface_get_stride(early.get());
  long changed = 0;
  for (int i = 0; i < height * stride; ++i) {
    changed +=
        cairo_image_surface_get_data(early.get())[i] != cairo_image_surface_get_data(late.get())[i];
  }
  EXPECT_GT(changed, 1000);
}

// A run as on a desktop, the accessibility bridge and its D-Bus connection included, ends with
// status 0: in the sanitizer build, LeakSanitizer finds nothing of Quorvane's left at exit.
TEST(SettingsAppTest, ANormalRunEndsWithStatusZero) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: settings app not run";
  quorvane::testing::TempConfigHome home;
  const AppRun run = runSettings(
      {"--show-options", "--screenshot", home.path() + "/shot.png", "--frames", "5"}, true);
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.errors.find("LeakSanitizer"), std::string::npos) << run.errors;
}

// Every launch seeds the random numbers afresh, so two launches do not paint the same colours.
TEST(SettingsAppTest, EachLaunchShowsNewColours) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: settings app not run";
  quorvane::testing::TempConfigHome home;
  const auto [first, second] = twoLaunches(home.path(), "3", "3");
  ASSERT_TRUE(first && second);
  const BarPixels a = countBarPixels(first.get());
  ASSERT_FALSE(a.colours.empty());
  EXPECT_NE(a.colours, countBarPixels(second.get()).colours);
}

// What OK saved is what the next preview shows: rainbow bars have many more hues than the
// default complementary pair.
TEST(SettingsAppTest, PreviewShowsTheStoredScheme) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: settings app not run";
  quorvane::testing::TempConfigHome home;
  auto defaults = quorvane::ScreenSaverDefaults::defaultsForModuleWithName(quorvane::MyModuleName);
  defaults->setObject(quorvane::NSNumber::numberWithLong(3), quorvane::kColorSchemeTypeKey);
  ASSERT_TRUE(defaults->synchronize());
  cairo_surface_t* picture = screenshot(home.path() + "/rainbow.png", "5");
  ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
  EXPECT_GE(countBarPixels(picture).hueBuckets.size(), 6u);
  cairo_surface_destroy(picture);
}

// Runs the main loop until the condition holds; each turn waits for at most one preview frame.
template <class Condition>
bool pumpUntil(Condition condition) {
  for (int turn = 0; turn < 300 && !condition(); ++turn) g_main_context_iteration(nullptr, TRUE);
  return condition();
}

// The app in this test process, on the test command's display, with a configuration of its own.
class SettingsAppInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: settings app not run";
    setenv("NO_AT_BRIDGE", "1", 1);
    quorvane::testing::clearScaleEnvironment();
    if (gdkScale != nullptr) setenv("GDK_SCALE", gdkScale, 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  const char* gdkScale = nullptr;  // the display's scale when a test sets one
  quorvane::testing::TempConfigHome home;
  quorvane::testing::LogCapture log;
};

TEST_F(SettingsAppInProcess, OkOnTheSheetMakesANewPreviewWithTheNewSettings) {
  quorvane::gtk::SettingsApp app({});
  app.show();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(app.window()) != FALSE; }));
  quorvane::QuorvaneView* first = app.preview();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isPreview());
  ASSERT_TRUE(pumpUntil([&] { return !first->getBarArray().empty(); }));  // it is running

  app.showOptions();
  auto* sheetWindow = dynamic_cast<quorvane::gtk::GtkSheetWindow*>(first->configureSheet().get());
  ASSERT_NE(sheetWindow, nullptr);
  GtkWidget* sheet = GTK_WIDGET(sheetWindow->widget());
  EXPECT_TRUE(gtk_widget_get_visible(sheet));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(sheet)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(sheet)), GTK_WINDOW(app.window()));

  using quorvane::gtk::findWidget;
  gtk_combo_box_set_active(GTK_COMBO_BOX(findWidget(sheet, "animationTypePopUpButton")), 2);
  gtk_combo_box_set_active(GTK_COMBO_BOX(findWidget(sheet, "barCountPopUpButton")), 6);  // "9"
  gtk_combo_box_set_active(GTK_COMBO_BOX(findWidget(sheet, "colorSchemePopUpButton")), 6);
  gtk_button_clicked(GTK_BUTTON(findWidget(sheet, "okButton")));
  EXPECT_FALSE(gtk_widget_get_visible(sheet));
  EXPECT_EQ(app.preview(), first);  // replaced only once okClick has returned
  EXPECT_EQ(first->getBarCount(), 9);

  ASSERT_TRUE(pumpUntil([&] { return app.preview() != first; }));
  quorvane::QuorvaneView* second = app.preview();
  EXPECT_TRUE(second->isPreview());
  EXPECT_EQ(second->getAnimationType(), 2);
  EXPECT_EQ(second->getBarCount(), 9);
  EXPECT_EQ(second->getColorSchemeType(), 6);
  ASSERT_TRUE(pumpUntil([&] { return !second->getBarArray().empty(); }));
  EXPECT_EQ(second->getBarArray().size(), 10u);  // nine rows and the one that re-enters
}

// The sheet's three menus set to the given items, then OK; returns once the new preview runs.
void chooseAndOk(quorvane::gtk::SettingsApp& app, int type, int barItem, int scheme) {
  using quorvane::gtk::findWidget;
  quorvane::QuorvaneView* before = app.preview();
  app.showOptions();
  auto* window = dynamic_cast<quorvane::gtk::GtkSheetWindow*>(before->configureSheet().get());
  ASSERT_NE(window, nullptr);
  GtkWidget* sheet = GTK_WIDGET(window->widget());
  gtk_combo_box_set_active(GTK_COMBO_BOX(findWidget(sheet, "animationTypePopUpButton")), type);
  gtk_combo_box_set_active(GTK_COMBO_BOX(findWidget(sheet, "barCountPopUpButton")), barItem);
  gtk_combo_box_set_active(GTK_COMBO_BOX(findWidget(sheet, "colorSchemePopUpButton")), scheme);
  gtk_button_clicked(GTK_BUTTON(findWidget(sheet, "okButton")));
  ASSERT_TRUE(pumpUntil([&] { return app.preview() != before; }));
}

// A save that fails (here the configuration directory is a file, which stops root too) is shown
// in the window with its reason, and the preview keeps what is saved; the next good save hides
// the bar again.
TEST_F(SettingsAppInProcess, AFailedSaveIsShownAndThePreviewKeepsWhatIsSaved) {
  const std::string directory = home.path() + "/quorvane";
  quorvane::testing::writeBytes(directory, "not a directory\n");

  quorvane::gtk::SettingsApp app({});
  app.show();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(app.window()) != FALSE; }));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(app.messageBar())));
  const quorvane::QuorvaneView* first = app.preview();
  const std::int64_t type = first->getAnimationType();
  const std::int64_t bars = first->getBarCount();
  const std::int64_t scheme = first->getColorSchemeType();

  ASSERT_NO_FATAL_FAILURE(chooseAndOk(app, 2, 6, 6));  // slide up, 9 bars, triadic
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(app.messageBar())));
  EXPECT_NE(app.messageText().find("not saved"), std::string::npos) << app.messageText();
  EXPECT_NE(app.messageText().find(directory), std::string::npos) << app.messageText();
  quorvane::QuorvaneView* second = app.preview();
  EXPECT_EQ(second->getAnimationType(), type);
  EXPECT_EQ(second->getBarCount(), bars);
  EXPECT_EQ(second->getColorSchemeType(), scheme);
  EXPECT_EQ(quorvane::testing::storedSetting(quorvane::kBarCountKey), bars);

  ASSERT_EQ(unlink(directory.c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(chooseAndOk(app, 2, 6, 6));
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(app.messageBar())));
  EXPECT_EQ(app.preview()->getBarCount(), 9);
  EXPECT_EQ(app.preview()->getColorSchemeType(), 6);
  EXPECT_NE(quorvane::testing::readBytes(directory + "/settings.ini").find("BarCount=9"),
            std::string::npos);
}

// The idle mode's fields show what is saved (the default for nothing or nonsense) and save
// each change at once under the program's own keys, beside the module's, which stay as they are.
TEST_F(SettingsAppInProcess, TheIdleTimeAndLockDelayAreSavedInMinutesAsTheyChange) {
  using quorvane::NSNumber;
  auto defaults = quorvane::ScreenSaverDefaults::defaultsForModuleWithName(quorvane::MyModuleName);
  defaults->setObject(NSNumber::numberWithLong(9), quorvane::kBarCountKey);
  defaults->setObject(NSNumber::numberWithLong(0), quorvane::idle::kIdleSecondsKey);  // nonsense
  ASSERT_TRUE(defaults->synchronize());
  {
    quorvane::gtk::SettingsApp app({});
    app.show();
    EXPECT_EQ(gtk_spin_button_get_value_as_int(app.idleMinutes()), 5);
    EXPECT_EQ(gtk_spin_button_get_value_as_int(app.lockMinutes()), 0);
    gtk_spin_button_set_value(app.idleMinutes(), 15);
    gtk_spin_button_set_value(app.lockMinutes(), 2);
    EXPECT_EQ(gtk_spin_button_get_value_as_int(app.blankMinutes()), 0);
    gtk_spin_button_set_value(app.blankMinutes(), 10);
    EXPECT_FALSE(gtk_toggle_button_get_active(app.notWhenAudio()));
    gtk_toggle_button_set_active(app.notWhenAudio(), TRUE);
    EXPECT_FALSE(gtk_toggle_button_get_active(app.notWhenFullscreen()));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(app.messageBar())));
  }
  const std::string file = quorvane::testing::readBytes(home.path() + "/quorvane/settings.ini");
  EXPECT_NE(file.find("idleSeconds=900"), std::string::npos) << file;
  EXPECT_NE(file.find("lockAfterSeconds=120"), std::string::npos) << file;
  EXPECT_NE(file.find("BarCount=9"), std::string::npos) << file;
  EXPECT_EQ(file.find("AnimationType"), std::string::npos) << file;
  EXPECT_EQ(quorvane::idle::savedIdleSeconds(), 900u);
  EXPECT_EQ(quorvane::idle::savedLockAfter(), 120u);
  EXPECT_EQ(quorvane::idle::savedBlankAfter(), 600u);
  EXPECT_TRUE(quorvane::idle::savedNotWhenAudio());

  quorvane::gtk::SettingsApp again({});
  again.show();
  EXPECT_EQ(gtk_spin_button_get_value_as_int(again.idleMinutes()), 15);
  EXPECT_EQ(gtk_spin_button_get_value_as_int(again.lockMinutes()), 2);
  // Never is 0, which the store keeps as no locking.
  gtk_spin_button_set_value(again.lockMinutes(), 0);
  EXPECT_FALSE(quorvane::idle::savedLockAfter());
  EXPECT_EQ(gtk_spin_button_get_value_as_int(again.blankMinutes()), 10);
  EXPECT_EQ(quorvane::idle::savedBlankAfter(), 600u);
  EXPECT_TRUE(gtk_toggle_button_get_active(again.notWhenAudio()));
  gtk_toggle_button_set_active(again.notWhenAudio(), FALSE);
  EXPECT_FALSE(quorvane::idle::savedNotWhenAudio());
  EXPECT_FALSE(quorvane::idle::savedNotWhenFullscreen()) << "the audio row took the other's key";
  gtk_toggle_button_set_active(again.notWhenFullscreen(), TRUE);
  EXPECT_TRUE(quorvane::idle::savedNotWhenFullscreen());
}

// The corners' menus and the lock-before-sleep switch save their keys as they change, and a
// watcher started later takes them: the saved corners beside one the command line names, which
// wins over the saved one of that corner.
TEST_F(SettingsAppInProcess, TheCornersAndLockBeforeSleepAreSavedAndTheWatcherTakesThem) {
  using quorvane::idle::Corner;
  using namespace std::chrono_literals;
  QUORVANE_REQUIRE(access(quorvane::testing::quorvaneBinary().c_str(), X_OK) == 0,
                   quorvane::testing::quorvaneBinary() + " is not built");
  quorvane::testing::storeSetting(quorvane::idle::cornerKey(Corner::TopRight), 7);  // nonsense
  {
    quorvane::gtk::SettingsApp app({});
    app.show();
    for (const Corner corner : quorvane::idle::kCorners) {
      SCOPED_TRACE(quorvane::idle::cornerName(corner));
      GtkWidget* menu = quorvane::gtk::findWidget(app.window(), quorvane::idle::cornerKey(corner));
      ASSERT_EQ(menu, GTK_WIDGET(app.corner(corner)));
      EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(menu)), 0) << "not off unless asked";
    }
    EXPECT_FALSE(gtk_toggle_button_get_active(app.lockBeforeSleep()));
    gtk_combo_box_set_active(app.corner(Corner::TopLeft), 1);      // show the saver
    gtk_combo_box_set_active(app.corner(Corner::BottomRight), 2);  // keep it away
    gtk_combo_box_set_active(app.corner(Corner::BottomLeft), 2);
    gtk_toggle_button_set_active(app.lockBeforeSleep(), TRUE);
    EXPECT_FALSE(quorvane::idle::savedNotWhenAudio()) << "the sleep switch took another's key";
    EXPECT_FALSE(quorvane::idle::savedNotWhenFullscreen());
  }
  const std::string file = quorvane::testing::readBytes(home.path() + "/quorvane/settings.ini");
  for (const char* line :
       {"cornerTopLeft=1", "cornerBottomRight=2", "cornerBottomLeft=2", "lockBeforeSleep=1"}) {
    EXPECT_NE(file.find(line), std::string::npos) << line << " not in\n" << file;
  }
  {
    quorvane::gtk::SettingsApp again({});
    again.show();
    EXPECT_EQ(gtk_combo_box_get_active(again.corner(Corner::TopLeft)), 1);
    EXPECT_EQ(gtk_combo_box_get_active(again.corner(Corner::BottomRight)), 2);
    EXPECT_TRUE(gtk_toggle_button_get_active(again.lockBeforeSleep()));
    gtk_combo_box_set_active(again.corner(Corner::BottomLeft), 0);  // back to nothing
  }
  EXPECT_NE(quorvane::testing::readBytes(home.path() + "/quorvane/settings.ini")
                .find("cornerBottomLeft=0"),
            std::string::npos);

  char runtime[] = "/tmp/quorvane-rows-XXXXXX";
  ASSERT_NE(mkdtemp(runtime), nullptr);
  quorvane::testing::Child watcher(
      {quorvane::testing::quorvaneBinary(), "--idle", "600", "--verbose", "--corner",
       "bottom-right=now"},
      {{"XDG_RUNTIME_DIR", runtime}, {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent"}});
  const std::string corners =
      "idle: hot corners through input-only windows (X11): bottom-right=now, top-left=now\n";
  const std::string sleep = "idle: no system bus, so no lock before sleep";
  EXPECT_TRUE(quorvane::testing::waitUntil(20s, [&] {
    return watcher.output().find(corners) != std::string::npos &&
           watcher.output().find(sleep) != std::string::npos;
  })) << watcher.output();
  watcher.signal(SIGTERM);
  watcher.wait(10s);
  std::filesystem::remove_all(runtime);
}

// The preview on a HiDPI screen (GDK_SCALE=2, which GTK reads when it opens the display): the
// view draws at the area's device pixels and they reach the screen 1:1, not scaled up, at the
// widget's scale and at one --scale chose.
class SettingsAppHiDpi : public SettingsAppInProcess {
 protected:
  SettingsAppHiDpi() { gdkScale = "2"; }
  void TearDown() override { unsetenv("GDK_SCALE"); }
};

TEST_F(SettingsAppHiDpi, PreviewIsDrawnAtTheScreensDevicePixels) {
  for (const std::optional<double> scale : {std::optional<double>(), std::optional<double>(1.5)}) {
    SCOPED_TRACE(scale ? *scale : 0);
    quorvane::gtk::SettingsOptions options;
    options.scale = scale;
    quorvane::gtk::SettingsApp app(options);
    app.show();
    ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(app.window()) != FALSE; }));
    if (gtk_widget_get_scale_factor(app.window()) != 2) {
      GTEST_SKIP() << "GTK was opened at another scale in this process; run the test alone";
    }
    quorvane::QuorvaneView* view = app.preview();
    ASSERT_TRUE(pumpUntil([&] { return !view->getBarArray().empty(); }));
    EXPECT_EQ(view->scale(), scale.value_or(2));

    GtkWidget* area = app.previewArea();
    const int width = gtk_widget_get_allocated_width(area);
    const int height = gtk_widget_get_allocated_height(area);
    cairo_surface_t* surface = view->graphicsContext().surface();
    ASSERT_EQ(view->graphicsContext().pixelWidth(), 2 * width);
    ASSERT_EQ(view->graphicsContext().pixelHeight(), 2 * height);

    // The surface as the last paint of the window left it; no main-loop turn comes between that
    // copy and the screen's, so the screen holds just that picture.
    struct Painted {
      cairo_surface_t* surface;
      std::vector<std::uint32_t> pixels;
      int paints = 0;
    } painted{surface, {}, 0};
    const auto copy = +[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
      auto* p = static_cast<Painted*>(data);
      cairo_surface_flush(p->surface);
      const int w = cairo_image_surface_get_width(p->surface);
      const int h = cairo_image_surface_get_height(p->surface);
      const int rowBytes = cairo_image_surface_get_stride(p->surface);
      const unsigned char* bytes = cairo_image_surface_get_data(p->surface);
      p->pixels.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
      for (int y = 0; y < h; ++y) {
        std::memcpy(&p->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(w)],
                    bytes + y * rowBytes, static_cast<std::size_t>(w) * 4);
      }
      ++p->paints;
      return FALSE;
    };
    const gulong handler = g_signal_connect_after(app.window(), "draw", G_CALLBACK(copy), &painted);
    gtk_widget_queue_draw(area);
    ASSERT_TRUE(pumpUntil([&] { return painted.paints > 0; }));
    g_signal_handler_disconnect(app.window(), handler);
    gdk_display_sync(gtk_widget_get_display(area));
    GdkPixbuf* shown = gdk_pixbuf_get_from_window(gtk_widget_get_window(area), 0, 0, width, height);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(shown), 2 * width);
    ASSERT_EQ(gdk_pixbuf_get_height(shown), 2 * height);
    const guchar* pixels = gdk_pixbuf_read_pixels(shown);
    const int stride = gdk_pixbuf_get_rowstride(shown);
    const int channels = gdk_pixbuf_get_n_channels(shown);
    long different = 0;
    for (int y = 0; y < 2 * height; ++y) {
      for (int x = 0; x < 2 * width; ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        const std::uint32_t rgb =
            (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
        different +=
            rgb != (painted.pixels[static_cast<std::size_t>(y * 2 * width + x)] & 0xffffff);
      }
    }
    EXPECT_EQ(different, 0);
    g_object_unref(shown);
  }
}

// "Start screen saver" covers the monitor with the saver, which ends as a screen saver does: at a
// key, a button, or the pointer moved beyond a nudge (XTest, as the user's hands), not at the
// nudge itself.
TEST_F(SettingsAppInProcess, TheStartedSaverCoversTheScreenAndEndsAtInput) {
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  int event = 0, error = 0, major = 0, minor = 0;
  QUORVANE_REQUIRE(XTestQueryExtension(x, &event, &error, &major, &minor), "XTEST on the display");
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
  const auto pumpFor = [](double seconds, const std::function<bool()>& done) {
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, TRUE);
    return done();
  };
  const auto click = [x] {
    XTestFakeButtonEvent(x, 1, True, CurrentTime);
    XTestFakeButtonEvent(x, 1, False, CurrentTime);
  };
  const auto key = [x] {
    const KeyCode code = XKeysymToKeycode(x, XK_a);
    XTestFakeKeyEvent(x, code, True, CurrentTime);
    XTestFakeKeyEvent(x, code, False, CurrentTime);
  };
  const auto move = [x] { XTestFakeMotionEvent(x, -1, 300, 260, CurrentTime); };
  const struct {
    const char* input;
    std::function<void()> send;
  } cases[] = {{"a key", key}, {"a button", click}, {"motion", move}};

  quorvane::gtk::SettingsApp app({});
  app.show();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    XTestFakeMotionEvent(x, -1, 100, 100, CurrentTime);
    XFlush(x);
    app.startSaver();
    GtkWidget* saver = app.saverWindow();
    ASSERT_NE(saver, nullptr);
    ASSERT_TRUE(pumpFor(10,
                        [&] {
                          return gtk_widget_get_mapped(saver) &&
                                 gtk_widget_get_allocated_width(saver) == screen.width &&
                                 gtk_widget_get_allocated_height(saver) == screen.height;
                        }))
        << "the saver does not cover the " << screen.width << "x" << screen.height << " monitor";
    // Past the half second in which the input that started it does not count.
    pumpFor(0.7, [] { return false; });
    XTestFakeMotionEvent(x, -1, 104, 103, CurrentTime);
    XFlush(x);
    pumpFor(0.5, [] { return false; });
    ASSERT_EQ(app.saverWindow(), saver) << "a nudge of the desk ended it";
    c.send();
    XFlush(x);
    EXPECT_TRUE(pumpFor(10, [&] { return app.saverWindow() == nullptr; })) << "it goes on";
  }
}

// A bad command line is one line naming what is wrong (with the hint where the option itself is
// unknown) and exit status 2, before any display is opened; --help and --version answer.
TEST(SettingsAppTest, CommandLineFollowsQuorvanesConventions) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"--no-such-option"},
       "quorvane-settings: unknown option '--no-such-option' (see quorvane-settings --help)\n"},
      {{"-x\n"}, "quorvane-settings: unknown option '-x\\n' (see quorvane-settings --help)\n"},
      {{"stray"},
       "quorvane-settings: unexpected argument 'stray' (see quorvane-settings --help)\n"},
      {{"--help=\x1b"}, "quorvane-settings: --help takes no value\n"},
      {{"--screenshot="}, "quorvane-settings: --screenshot: the file name is empty\n"},
      {{"--frames", "0"}, "quorvane-settings: --frames: '0' is not a count of at least 1\n"},
      {{"--frames=ten"}, "quorvane-settings: --frames: 'ten' is not a count of at least 1\n"},
      {{"--frames", "99999999999"},
       "quorvane-settings: --frames: '99999999999' is not a count of at least 1\n"},
      {{"--screenshot"}, "quorvane-settings: --screenshot needs a value\n"},
      {{"--show-options=yes"}, "quorvane-settings: --show-options takes no value\n"},
      {{"--scale", "0"}, "quorvane-settings: --scale: '0' is not a number from 0.0625 to 32\n"},
      {{"--scale=inf"}, "quorvane-settings: --scale: 'inf' is not a number from 0.0625 to 32\n"},
      {{"--scale=1e-320"},
       "quorvane-settings: --scale: '1e-320' is not a number from 0.0625 to 32\n"},
      {{"--scale", "33"}, "quorvane-settings: --scale: '33' is not a number from 0.0625 to 32\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const AppRun run = runSettings(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errors, c.error);
    EXPECT_EQ(run.output, "");
  }

  const AppRun help = runSettings({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(runSettings({"-h"}).output, help.output);
  EXPECT_EQ(help.output.rfind("Usage: quorvane-settings", 0), 0u) << help.output;
  for (const char* option :
       {"--show-options", "--screenshot FILE", "--frames N", "--scale S", "--version"}) {
    EXPECT_NE(help.output.find(option), std::string::npos) << option;
  }
  const AppRun version = runSettings({"-version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output.rfind("quorvane-settings ", 0), 0u) << version.output;

  // No display: one line, and the same status as a bad command line.
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  unsetenv("DISPLAY");
  const AppRun headless = runSettings({});
  if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(headless.status, 2);
  EXPECT_EQ(headless.errors, "quorvane-settings: no display (DISPLAY is not set)\n");
}

// The display named by --display is the one GTK tried, and the one the error names, whatever
// $DISPLAY says. Display numbers no server here uses.
TEST(SettingsAppTest, TheErrorNamesTheDisplayItCouldNotOpen) {
  for (const char* socket : {"/tmp/.X11-unix/X64998", "/tmp/.X11-unix/X64999"}) {
    if (access(socket, F_OK) == 0) GTEST_SKIP() << socket << " is in use";
  }
  const char* display = std::getenv("DISPLAY");
  const std::string saved = display ? display : "";
  setenv("DISPLAY", ":64998", 1);
  const AppRun asked = runSettings({"--display", ":64999"});
  const AppRun fromEnvironment = runSettings({});
  if (saved.empty()) {
    unsetenv("DISPLAY");
  } else {
    setenv("DISPLAY", saved.c_str(), 1);
  }
  EXPECT_EQ(asked.status, 2);
  EXPECT_EQ(asked.errors, "quorvane-settings: cannot open the display ':64999'\n");
  EXPECT_EQ(fromEnvironment.status, 2);
  EXPECT_EQ(fromEnvironment.errors, "quorvane-settings: cannot open the display ':64998'\n");
}

}  // namespace
