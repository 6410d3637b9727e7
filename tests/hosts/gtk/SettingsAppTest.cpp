// quorvane-settings under X: the window comes up with a moving preview, and a screenshot of it
// shows the preview's bars. Needs an X display.
#include <cairo.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "hosts/gtk/GtkInterface.h"
#include "hosts/gtk/GtkTestSupport.h"
#include "hosts/gtk/SettingsApp.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/Settings.h"
#include "support/TestSupport.h"

namespace {

struct AppRun {
  int status = -1;
  std::string errors;
};

AppRun runSettings(const std::vector<std::string>& arguments) {
  std::vector<gchar*> argv{const_cast<gchar*>(QUORVANE_SETTINGS_PATH)};
  for (const auto& argument : arguments) argv.push_back(const_cast<gchar*>(argument.c_str()));
  argv.push_back(nullptr);
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "NO_AT_BRIDGE", "1", TRUE);
  gchar* err = nullptr;
  gint wait = 0;
  GError* error = nullptr;
  AppRun run;
  if (g_spawn_sync(nullptr, argv.data(), env, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                   &err, &wait, &error)) {
    run.status = g_spawn_check_wait_status(wait, nullptr) ? 0 : 1;
    run.errors = err ? err : "";
  } else {
    run.errors = error->message;
    g_error_free(error);
  }
  g_free(err);
  g_strfreev(env);
  return run;
}

// The bars are painted at saturation 0.85 and full brightness; the window's own widgets are
// greys, and the gaps between bars are black.
struct BarPixels {
  double share = 0;          // of the whole picture
  std::set<int> hueBuckets;  // twelfths of the colour wheel seen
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

// The preview moves: later frames show the bars elsewhere.
TEST(SettingsAppTest, PreviewMoves) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: settings app not run";
  quorvane::testing::TempConfigHome home;
  cairo_surface_t* early = screenshot(home.path() + "/early.png", "3");
  cairo_surface_t* late = screenshot(home.path() + "/late.png", "30");
  ASSERT_EQ(cairo_surface_status(early), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_surface_status(late), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(early), cairo_image_surface_get_width(late));
  ASSERT_EQ(cairo_image_surface_get_height(early), cairo_image_surface_get_height(late));
  const int height = cairo_image_surface_get_height(early);
  const int stride = cairo_image_surface_get_stride(early);
  long changed = 0;
  for (int i = 0; i < height * stride; ++i) {
    changed += cairo_image_surface_get_data(early)[i] != cairo_image_surface_get_data(late)[i];
  }
  EXPECT_GT(changed, 1000);
  cairo_surface_destroy(early);
  cairo_surface_destroy(late);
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

TEST(SettingsAppTest, OkOnTheSheetMakesANewPreviewWithTheNewSettings) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: settings app not run";
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  quorvane::testing::TempConfigHome home;
  quorvane::testing::LogCapture log;
  quorvane::gtk::SettingsApp app({});
  app.show();
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_mapped(app.window()) != FALSE; }));
  quorvane::QuorvaneView* first = app.preview();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isPreview());
  ASSERT_TRUE(pumpUntil([&] { return !first->getBars().empty(); }));  // it is running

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
  ASSERT_TRUE(pumpUntil([&] { return !second->getBars().empty(); }));
  EXPECT_EQ(second->getBars().size(), 10u);  // nine rows and the one that re-enters
}

// "Start screen saver" runs the quorvane it finds (here a stand-in in PATH, as none lies beside
// the test) with an argument array; none found is an error dialog, not a crash.
TEST(SettingsAppTest, StartScreenSaverRunsQuorvaneFullScreen) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: settings app not run";
  setenv("NO_AT_BRIDGE", "1", 1);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  quorvane::testing::TempConfigHome home;
  quorvane::testing::LogCapture log;
  const std::string bin = home.path() + "/bin";
  const std::string argsFile = home.path() + "/saver arguments.txt";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  const std::string previousPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", bin.c_str(), 1);
  setenv("QUORVANE_TEST_ARGS", argsFile.c_str(), 1);

  quorvane::gtk::SettingsApp app({});
  app.show();
  ASSERT_EQ(quorvane::gtk::findSaver(), "");
  const auto before = quorvane::testing::countToplevelWindows();
  app.startSaver();
  EXPECT_EQ(quorvane::testing::countToplevelWindows(), before + 1);  // the error dialog

  {
    std::ofstream script(bin + "/quorvane");
    script << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$QUORVANE_TEST_ARGS\"\n";
  }
  ASSERT_EQ(chmod((bin + "/quorvane").c_str(), 0755), 0);
  EXPECT_EQ(quorvane::gtk::findSaver(), bin + "/quorvane");
  app.startSaver();
  std::string arguments;
  pumpUntil([&] {
    std::ifstream in(argsFile);
    std::stringstream text;
    text << in.rdbuf();
    arguments = text.str();
    return !arguments.empty();
  });
  EXPECT_EQ(arguments, "--window\n--fullscreen\n");
  setenv("PATH", previousPath.c_str(), 1);
  unsetenv("QUORVANE_TEST_ARGS");
}

TEST(SettingsAppTest, RejectsBadOptions) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: settings app not run";
  EXPECT_NE(runSettings({"--frames", "0"}).status, 0);
  EXPECT_NE(runSettings({"--no-such-option"}).status, 0);
}

}  // namespace
