// quorvane-settings: the preferences pane. A live preview of the saver, its configuration sheet
// ("Options…") and a button that starts the saver full screen.
//
// The preview is a QuorvaneView made with the preview flag; it draws on its own persistent
// surface, which the drawing area paints 1:1 at every view step. When the sheet ends the pane
// makes a new view, as a preferences pane does, because a running view never rebuilds for new
// settings by itself.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "hosts/gtk/GtkInterface.h"
#include "platform/ScreenSaverView.h"
#include "saver/QuorvaneView.h"

namespace quorvane::gtk {
namespace {

constexpr int kPreviewWidth = 480;
constexpr int kPreviewHeight = 300;
constexpr guint kScreenshotTimeoutSeconds = 30;

struct Options {
  std::string screenshotPath;  // save the window (and the sheet, if open) here, then quit
  bool showOptions = false;    // open the sheet at start
  int frames = 20;             // view steps before the screenshot
};

// The saver next to this program (a build tree or the install prefix), else the one in PATH.
std::string findSaver() {
  if (gchar* self = g_file_read_link("/proc/self/exe", nullptr)) {
    gchar* dir = g_path_get_dirname(self);
    gchar* candidate = g_build_filename(dir, "quorvane", nullptr);
    std::string found = g_file_test(candidate, G_FILE_TEST_IS_EXECUTABLE) ? candidate : "";
    g_free(candidate);
    g_free(dir);
    g_free(self);
    if (!found.empty()) return found;
  }
  gchar* inPath = g_find_program_in_path("quorvane");
  std::string found = inPath ? inPath : "";
  g_free(inPath);
  return found;
}

class SettingsApp {
 public:
  explicit SettingsApp(Options options) : options_(std::move(options)) {}

  int run() {
    installGtkInterface([this](NSWindow&) { sheetEnded(); });
    buildWindow();
    makePreview();
    gtk_widget_show_all(window_);
    if (options_.showOptions) showOptions();
    if (!options_.screenshotPath.empty()) {
      g_timeout_add_seconds(kScreenshotTimeoutSeconds, onScreenshotTimeout, this);
    }
    gtk_main();
    stopPreview();
    view_.reset();
    return status_;
  }

 private:
  void buildWindow() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Quorvane Settings");
    gtk_window_set_icon_name(GTK_WINDOW(window_), "preferences-desktop-screensaver");
    g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_container_add(GTK_CONTAINER(window_), box);

    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
    area_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(area_, kPreviewWidth, kPreviewHeight);
    gtk_widget_set_hexpand(area_, TRUE);
    gtk_widget_set_vexpand(area_, TRUE);
    g_signal_connect(area_, "draw", G_CALLBACK(onDraw), this);
    g_signal_connect(area_, "realize", G_CALLBACK(onRealize), this);
    g_signal_connect(area_, "size-allocate", G_CALLBACK(onSizeAllocate), this);
    gtk_container_add(GTK_CONTAINER(frame), area_);
    gtk_box_pack_start(GTK_BOX(box), frame, TRUE, TRUE, 0);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    GtkWidget* start = gtk_button_new_with_mnemonic("_Start screen saver");
    gtk_widget_set_tooltip_text(start, "Run the screen saver full screen now");
    g_signal_connect(start, "clicked", G_CALLBACK(onStart), this);
    GtkWidget* options = gtk_button_new_with_mnemonic("_Options\u2026");
    gtk_widget_set_tooltip_text(options, "Choose the animation, the bars and the colours");
    g_signal_connect(options, "clicked", G_CALLBACK(onOptions), this);
    gtk_box_pack_start(GTK_BOX(buttons), start, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(buttons), options, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
  }

  NSSize previewSize() const {
    if (!gtk_widget_get_realized(area_)) return {kPreviewWidth, kPreviewHeight};
    return {static_cast<double>(gtk_widget_get_allocated_width(area_)),
            static_cast<double>(gtk_widget_get_allocated_height(area_))};
  }

  void makePreview() {
    stopPreview();
    view_ = ScreenSaverView::make<QuorvaneView>({{0, 0}, previewSize()}, true);
    if (!view_) return;
    if (gtk_widget_get_realized(area_)) view_->viewDidMoveToWindow();
    view_->startAnimation();
    const double interval = view_->animationTimeInterval();
    const auto milliseconds = static_cast<guint>(std::lround(std::fmax(interval, 0.001) * 1000));
    timer_ = g_timeout_add(milliseconds, onTick, this);
  }

  void stopPreview() {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = 0;
    if (view_) view_->stopAnimation();
  }

  void showOptions() {
    if (!view_) return;
    // Held only for this call: the view owns the window, and the window dies with the view.
    const auto sheet = view_->configureSheet();
    auto* window = dynamic_cast<GtkSheetWindow*>(sheet.get());
    if (window == nullptr) return;  // the view has logged and beeped
    gtk_window_set_transient_for(window->widget(), GTK_WINDOW(window_));
    gtk_window_set_modal(window->widget(), TRUE);
    gtk_window_present(window->widget());
  }

  // Called from inside the view's okClick: replace the view only once that has returned.
  void sheetEnded() {
    if (rebuildSource_ == 0) rebuildSource_ = g_idle_add(onRebuild, this);
  }

  void startSaver() {
    const std::string saver = findSaver();
    if (saver.empty()) {
      showError("The quorvane program was not found next to quorvane-settings or in PATH.");
      return;
    }
    gchar* argv[] = {const_cast<gchar*>(saver.c_str()), const_cast<gchar*>("--window"),
                     const_cast<gchar*>("--fullscreen"), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       &error)) {
      showError(std::string("Could not start the screen saver: ") + error->message);
      g_error_free(error);
    }
  }

  void showError(const std::string& message) {
    std::fprintf(stderr, "quorvane-settings: %s\n", message.c_str());
    GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL,
                                               GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                               message.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  }

  void tick() {
    if (!view_) return;
    view_->animateOneFrame();
    if (view_->displayIfNeeded()) gtk_widget_queue_draw(area_);
    ++frames_;
    if (!options_.screenshotPath.empty() && frames_ >= options_.frames) takeScreenshot();
  }

  // The main window, and the sheet if it is showing, as they are on the screen.
  void takeScreenshot() {
    gdk_display_sync(gdk_display_get_default());
    GdkRectangle area;
    gdk_window_get_frame_extents(gtk_widget_get_window(window_), &area);
    if (view_) {
      const auto sheet = view_->configureSheet();
      auto* window = dynamic_cast<GtkSheetWindow*>(sheet.get());
      if (options_.showOptions && window && gtk_widget_get_visible(GTK_WIDGET(window->widget()))) {
        GdkRectangle sheetArea;
        gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window->widget())),
                                     &sheetArea);
        gdk_rectangle_union(&area, &sheetArea, &area);
      }
    }
    GdkWindow* root = gdk_get_default_root_window();
    const GdkRectangle screen{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
    gdk_rectangle_intersect(&area, &screen, &area);
    GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height);
    GError* error = nullptr;
    if (picture == nullptr ||
        !gdk_pixbuf_save(picture, options_.screenshotPath.c_str(), "png", &error, nullptr)) {
      std::fprintf(stderr, "quorvane-settings: cannot save %s: %s\n",
                   options_.screenshotPath.c_str(), error ? error->message : "no picture");
      if (error) g_error_free(error);
      status_ = 1;
    }
    if (picture) g_object_unref(picture);
    options_.screenshotPath.clear();
    gtk_main_quit();
  }

  static gboolean onTick(gpointer self) {
    static_cast<SettingsApp*>(self)->tick();
    return G_SOURCE_CONTINUE;
  }

  static gboolean onRebuild(gpointer self) {
    auto* app = static_cast<SettingsApp*>(self);
    app->rebuildSource_ = 0;
    app->makePreview();
    gtk_widget_queue_draw(app->area_);
    return G_SOURCE_REMOVE;
  }

  static gboolean onScreenshotTimeout(gpointer self) {
    std::fprintf(stderr, "quorvane-settings: no screenshot after %u s\n",
                 kScreenshotTimeoutSeconds);
    static_cast<SettingsApp*>(self)->status_ = 1;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }

  static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* app = static_cast<SettingsApp*>(self);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    if (app->view_) {
      cairo_set_source_surface(cr, app->view_->graphicsContext().surface(), 0, 0);
      cairo_paint(cr);
    }
    return TRUE;
  }

  static void onRealize(GtkWidget*, gpointer self) {
    auto* app = static_cast<SettingsApp*>(self);
    if (app->view_) app->view_->viewDidMoveToWindow();
  }

  static void onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self) {
    auto* app = static_cast<SettingsApp*>(self);
    if (!app->view_) return;
    const NSSize size{static_cast<double>(allocation->width),
                      static_cast<double>(allocation->height)};
    const NSSize current = app->view_->frame().size;
    if (size.width == current.width && size.height == current.height) return;
    app->view_->setFrameSize(size);
    app->view_->viewDidMoveToWindow();
  }

  static void onOptions(GtkButton*, gpointer self) { static_cast<SettingsApp*>(self)->showOptions(); }
  static void onStart(GtkButton*, gpointer self) { static_cast<SettingsApp*>(self)->startSaver(); }

  Options options_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  std::unique_ptr<QuorvaneView> view_;
  guint timer_ = 0;
  guint rebuildSource_ = 0;
  int frames_ = 0;
  int status_ = 0;
};

}  // namespace
}  // namespace quorvane::gtk

int main(int argc, char** argv) {
  gchar* screenshot = nullptr;
  gboolean showOptions = FALSE;
  gint frames = 20;
  GOptionEntry entries[] = {
      {"screenshot", 0, 0, G_OPTION_ARG_FILENAME, &screenshot,
       "Save a PNG of the window after a few frames, then quit", "FILE"},
      {"show-options", 0, 0, G_OPTION_ARG_NONE, &showOptions, "Open the options sheet at start",
       nullptr},
      {"frames", 0, 0, G_OPTION_ARG_INT, &frames, "Preview frames before the screenshot (20)",
       "N"},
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
  quorvane::gtk::Options options;
  if (screenshot) options.screenshotPath = screenshot;
  g_free(screenshot);
  options.showOptions = showOptions != FALSE;
  options.frames = frames;
  return quorvane::gtk::SettingsApp(std::move(options)).run();
}
