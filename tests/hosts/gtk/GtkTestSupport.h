// Small helpers shared by the GTK host's tests.
#pragma once

#include <gtk/gtk.h>

namespace quorvane::testing {

// GTK's top-level windows now: dialogs and sheets included, so a test can see one come or go.
inline guint countToplevelWindows() {
  GList* windows = gtk_window_list_toplevels();
  const guint count = g_list_length(windows);
  g_list_free(windows);
  return count;
}

}  // namespace quorvane::testing
