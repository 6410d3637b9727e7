// quorvane-settings [--screenshot FILE [--frames N]] [--show-options]
#include <gtk/gtk.h>

#include <cstdio>
#include <utility>

#include "hosts/gtk/SettingsApp.h"

int main(int argc, char** argv) {
  gchar* screenshot = nullptr;
  gboolean showOptions = FALSE;
  gint frames = 20;
  GOptionEntry entries[] = {
      {"screenshot", 0, 0, G_OPTION_ARG_FILENAME, &screenshot,
       "Save a PNG of the window after a few frames, then quit", "FILE"},
      {"show-options", 0, 0, G_OPTION_ARG_NONE, &showOptions, "Open the options sheet at start",
       nullptr},
      {"frames", 0, 0, G_OPTION_ARG_INT, &frames, "Preview frames before the screenshot (20)", "N"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GError* error = nullptr;
  if (!gtk_init_with_args(&argc, &argv, "- Quorvane screen saver settings", entries, nullptr,
                          &error)) {
    std::fprintf(stderr, "quorvane-settings: %s\n",
                 error ? error->message : "cannot open the display");
    if (error) g_error_free(error);
    return 1;
  }
  if (frames < 1) {
    std::fprintf(stderr, "quorvane-settings: --frames must be at least 1\n");
    return 1;
  }
  quorvane::gtk::SettingsOptions options;
  if (screenshot) options.screenshotPath = screenshot;
  g_free(screenshot);
  options.showOptions = showOptions != FALSE;
  options.frames = frames;
  quorvane::gtk::SettingsApp app(std::move(options));
  return app.run();
}
