// Small helpers shared by the GTK host's tests.
#pragma once

#include <gtk/gtk.h>

#include <cstdlib>

namespace quorvane::testing {

// GTK's top-level windows now: dialogs and sheets included, so a test can see one come or go.
inline guint countToplevelWindows() {
  GList* windows = gtk_window_list_toplevels();
  const guint count = g_list_length(windows);
  g_list_free(windows);
  return count;
}

// The scale the desktop running the tests has must not reach a test that does not set one: GTK
// reads GDK_SCALE when it opens the display, the app QUORVANE_SCALE and GDK_SCALE.
constexpr const char* kScaleVariables[] = {"QUORVANE_SCALE", "GDK_SCALE"};

inline void clearScaleEnvironment() {
  for (const char* name : kScaleVariables) unsetenv(name);
}

}  // namespace quorvane::testing
