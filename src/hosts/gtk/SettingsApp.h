// quorvane-settings: the preferences pane. A live preview of the saver, its configuration sheet
// ("Options…"), the idle mode's settings, and a button that shows the saver
// full screen until a key, a button or the pointer moved, as a screen saver ends.
//
// The preview is a QuorvaneView made with the preview flag; it draws on its own persistent
// surface, which has the drawing area's device pixels (its size times the widget's scale
// factor) and is painted onto them 1:1 at every view step, so the preview is sharp on a HiDPI
// screen. Its scale in points follows the hosts' rule, the widget's scale factor standing in for
// the screen's. When the sheet ends the pane
// makes a new view, as a preferences pane does, because a running view never rebuilds for new
// settings by itself. The module does not check its save; the pane does, and a save that failed
// is shown in a message bar above the preview, which goes on showing what is saved.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

#include "hosts/common/HostedView.h"
#include "hosts/common/IdleValues.h"
#include "hosts/common/Options.h"
#include "saver/QuorvaneView.h"

namespace quorvane::gtk {

struct SettingsOptions {
  std::string screenshotPath;   // save the window (and the sheet, if open) here, then quit
  bool showOptions = false;     // open the sheet at start
  int frames = 20;              // view steps before the screenshot
  std::optional<double> scale;  // --scale: device pixels per point of the preview
};

class SaverWindow;

class SettingsApp {
 public:
  explicit SettingsApp(SettingsOptions options);
  ~SettingsApp();
  SettingsApp(const SettingsApp&) = delete;
  SettingsApp& operator=(const SettingsApp&) = delete;

  // Installs the GTK interface backends, builds and shows the window with its preview.
  void show();
  // show, then the main loop until the window closes (or the screenshot is taken).
  int run();

  // "Options…": the preview's sheet as a modal dialog over the window.
  void showOptions();
  // "Start screen saver": the saver over the window's monitor, in this process, until input.
  void startSaver();
  // Its window while it shows, else null.
  GtkWidget* saverWindow() const;

  QuorvaneView* preview() const { return view_.get(); }
  GtkWidget* window() const { return window_; }
  GtkWidget* previewArea() const { return area_; }
  // The idle mode's two values, saved as they change: the idle time and the lock delay
  // (0: no locking), in minutes.
  GtkSpinButton* idleMinutes() const { return idleMinutes_; }
  GtkSpinButton* lockMinutes() const { return lockMinutes_; }
  GtkSpinButton* blankMinutes() const { return blankMinutes_; }
  GtkToggleButton* notWhenAudio() const { return notWhenAudio_; }
  GtkToggleButton* notWhenFullscreen() const { return notWhenFullscreen_; }
  GtkToggleButton* lockBeforeSleep() const { return lockBeforeSleep_; }
  // A hot corner's menu: nothing, show the saver, keep it away (in the order saved).
  GtkComboBox* corner(idle::Corner which) const;
  // The bar that says a save failed; visible only then.
  GtkInfoBar* messageBar() const { return messageBar_; }
  std::string messageText() const;

 private:
  void buildWindow();
  GtkWidget* buildIdleFields();
  void saveIdleValue(GtkSpinButton* spin);
  void saveIdleKey(const char* key, long value);
  // The drawing area's size in device pixels.
  PixelSize previewPixels() const;
  // The hosts' rule, with the widget's scale factor as the host's own value.
  void chooseScale();
  void fitPreview();
  void makePreview();
  void stopPreview();
  void sheetEnded();
  void checkSaved();
  void tick();
  void takeScreenshot();

  static gboolean onTick(gpointer self);
  static gboolean onRebuild(gpointer self);
  static gboolean onScreenshotTimeout(gpointer self);
  static gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer self);
  static void onRealize(GtkWidget*, gpointer self);
  static void onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer self);
  static void onScaleFactor(GObject*, GParamSpec*, gpointer self);
  static void onOptions(GtkButton*, gpointer self);
  static void onStart(GtkButton*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static void onMessageResponse(GtkInfoBar* bar, gint response, gpointer);
  static void onIdleValue(GtkSpinButton* spin, gpointer self);
  static void onRuleToggled(GtkToggleButton* button, gpointer self);
  static void onCornerChanged(GtkComboBox* menu, gpointer self);
  static gboolean onSaverEnded(gpointer self);

  SettingsOptions options_;
  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  GtkInfoBar* messageBar_ = nullptr;
  GtkWidget* messageLabel_ = nullptr;
  GtkSpinButton* idleMinutes_ = nullptr;
  GtkSpinButton* lockMinutes_ = nullptr;
  GtkSpinButton* blankMinutes_ = nullptr;
  GtkToggleButton* notWhenAudio_ = nullptr;
  GtkToggleButton* notWhenFullscreen_ = nullptr;
  GtkToggleButton* lockBeforeSleep_ = nullptr;
  GtkComboBox* corners_[4] = {};  // in the order of idle::kCorners
  HostedView view_;
  std::unique_ptr<SaverWindow> saver_;
  guint saverEnd_ = 0;
  guint timer_ = 0;
  guint rebuildSource_ = 0;
  guint screenshotTimeout_ = 0;
  int frames_ = 0;
  double scale_ = 1;  // of the preview, device pixels per point
  int status_ = 0;
  bool running_ = false;
};

// The translations' gettext domain, which the interface files' strings use too.
inline constexpr const char* kTextDomain = "quorvane";
// The app in the user's language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG): the translations in
// `dir`, else beside the program (a build tree's bin/../share/locale), else the installed ones.
void useTranslations(const char* dir = nullptr);

// Paints a view's surface (device pixels) onto a widget whose GTK scale factor is `factor`.
void paintView(cairo_t* cr, QuorvaneView* view, int factor);

}  // namespace quorvane::gtk
