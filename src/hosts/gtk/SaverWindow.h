// The settings app's "Start screen saver": the saver over a whole monitor.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <utility>

#include "hosts/common/HostedView.h"

namespace quorvane::gtk {

// The saver over a whole monitor, as a screen saver shows it: no pointer, and over at a key, a
// button, or the pointer moved beyond a nudge of the desk, as `quorvane --wayland` ends. Input
// in its first half second is the click or key that started it, not the user coming back.
class SaverWindow {
 public:
  // Over the monitor `over` is on, at `scale` device pixels per point; `ended` runs at the
  // input that ends it (the owner then destroys it).
  SaverWindow(GtkWindow* over, double scale, std::function<void()> ended);
  ~SaverWindow();
  SaverWindow(const SaverWindow&) = delete;
  SaverWindow& operator=(const SaverWindow&) = delete;

  GtkWidget* window() const { return window_; }

 private:
  static constexpr gint64 kGraceMicroseconds = 500000;

  void fit(int width, int height);
  void end();

  static gboolean onTick(gpointer self);
  static gboolean onDraw(GtkWidget* widget, cairo_t* cr, gpointer self);
  static void onRealize(GtkWidget* widget, gpointer);
  static void onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
  static gboolean onInput(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onMotion(GtkWidget*, GdkEventMotion* motion, gpointer self);

  double scale_;
  std::function<void()> ended_;
  GtkWidget* window_ = nullptr;
  HostedView view_;
  guint timer_ = 0;
  gint64 shown_ = 0;
  bool ending_ = false;
  std::optional<std::pair<double, double>> anchor_;  // where the pointer first moved
};

}  // namespace quorvane::gtk
