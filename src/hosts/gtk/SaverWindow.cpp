/*
 * Runs the saver in an undecorated window laid over one monitor and tells its owner when input
 * ends it. The constructor places the window and connects its signals; the first size allocation
 * makes the view and starts the timer, whose ticks step the view and queue a redraw when it has
 * changed. Input leads to end(), which only calls the owner's callback, as the owner destroys the
 * object. The timer and handlers hold a bare pointer to it, so they must go before it does.
 */
#include "hosts/gtk/SaverWindow.h"

#include <cmath>

#include "hosts/common/FrameClock.h"
#include "hosts/common/InputSlop.h"
#include "hosts/common/Scale.h"
#include "hosts/gtk/SettingsApp.h"
#include "platform/Handle.h"

namespace quorvane::gtk {

SaverWindow::SaverWindow(GtkWindow* over, double scale, std::function<void()> ended)
    : scale_(scale), ended_(std::move(ended)) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Quorvane");
  gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
  // Where the window manager grants no full screen (or there is none), the monitor's size.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(over));
  GdkWindow* placed = gtk_widget_get_window(GTK_WIDGET(over));
  GdkMonitor* monitor = placed != nullptr ? gdk_display_get_monitor_at_window(display, placed)
                                          : gdk_display_get_primary_monitor(display);
  // GDK names no primary monitor where none is configured; then the first one listed is used.
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 640, 480};
  if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
  gtk_window_move(GTK_WINDOW(window_), area.x, area.y);
  gtk_window_set_default_size(GTK_WINDOW(window_), area.width, area.height);
  gtk_window_fullscreen(GTK_WINDOW(window_));
  gtk_widget_add_events(window_,
                        GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK);
  gtk_widget_set_app_paintable(window_, TRUE);
  g_signal_connect(window_, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect(window_, "realize", G_CALLBACK(onRealize), this);
  g_signal_connect(window_, "size-allocate", G_CALLBACK(onSizeAllocate), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(onInput), this);
  g_signal_connect(window_, "button-press-event", G_CALLBACK(onInput), this);
  g_signal_connect(window_, "motion-notify-event", G_CALLBACK(onMotion), this);
  // Closing counts as input: onInput returns TRUE, which stops GTK from destroying the window
  // itself and leaves that to the owner.
  g_signal_connect(window_, "delete-event", G_CALLBACK(onInput), this);
  // Set before the window can get events: measured from the initial 0, the grace period would
  // already seem over.
  shown_ = g_get_monotonic_time();
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

SaverWindow::~SaverWindow() {
  // First of all, since onTick uses view_ without a null check.
  if (timer_ != 0) g_source_remove(timer_);
  view_.reset();
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

// A new size: the running view follows it (the first one makes it).
void SaverWindow::fit(int width, int height) {
  const int factor = gtk_widget_get_scale_factor(window_);
  const NSSize size = pointSizeFor(width * factor, height * factor, scale_);
  if (!view_) {
    view_ = makeHostedView({{0, 0}, size}, scale_, {});
    if (!view_) return;
    const double interval = usableFrameInterval(view_->animationTimeInterval());
    // Seconds to whole milliseconds: 1/30 s becomes 33.
    timer_ = g_timeout_add(static_cast<guint>(std::lround(interval * 1000)), onTick, this);
    return;
  }
  const NSSize current = view_->frame().size;
  if ((size.width != current.width || size.height != current.height) &&
      view_->setFrameSize(size, scale_)) {
    view_->viewDidMoveToWindow();
  }
}

void SaverWindow::end() {
  // Input 300000 microseconds after the start is ignored. ending_ keeps further events from
  // calling ended_ again before the owner destroys the window.
  if (g_get_monotonic_time() - shown_ < kGraceMicroseconds || ending_) return;
  ending_ = true;
  ended_();
}

gboolean SaverWindow::onTick(gpointer self) {
  auto* saver = static_cast<SaverWindow*>(self);
  saver->view_->animateOneFrame();
  if (saver->view_->displayIfNeeded()) gtk_widget_queue_draw(saver->window_);
  return G_SOURCE_CONTINUE;
}

gboolean SaverWindow::onDraw(GtkWidget* widget, cairo_t* cr, gpointer self) {
  paintView(cr, static_cast<SaverWindow*>(self)->view_.get(), gtk_widget_get_scale_factor(widget));
  return TRUE;
}

void SaverWindow::onRealize(GtkWidget* widget, gpointer) {
  GdkWindow* window = gtk_widget_get_window(widget);
  // The GDK window takes its own reference to the cursor, so the handle may drop this one on
  // return.
  Handle<GdkCursor, g_object_unref> blank(
      gdk_cursor_new_for_display(gdk_window_get_display(window), GDK_BLANK_CURSOR));
  gdk_window_set_cursor(window, blank.get());
}

void SaverWindow::onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
  static_cast<SaverWindow*>(self)->fit(allocation->width, allocation->height);
}

gboolean SaverWindow::onInput(GtkWidget*, GdkEvent*, gpointer self) {
  static_cast<SaverWindow*>(self)->end();
  return TRUE;
}

gboolean SaverWindow::onMotion(GtkWidget*, GdkEventMotion* motion, gpointer self) {
  auto* saver = static_cast<SaverWindow*>(self);
  // The first motion only sets the anchor. Later ones are measured from it and not from the event
  // before, so a slow drift adds up: 3 across and 4 down is a distance of 5.
  if (!saver->anchor_) {
    saver->anchor_ = {motion->x_root, motion->y_root};
  } else if (std::hypot(motion->x_root - saver->anchor_->first,
                        motion->y_root - saver->anchor_->second) > kMotionSlop) {
    saver->end();
  }
  return TRUE;
}

}  // namespace quorvane::gtk
