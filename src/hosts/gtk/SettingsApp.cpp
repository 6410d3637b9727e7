/*
 * Shows the settings window: a live preview, the idle fields and two buttons, each idle field
 * saving itself as it changes. show() builds the window, picks the scale and makes the preview
 * view, which a timer then steps and the drawing area paints. Once the options sheet ends, an idle
 * callback checks what reached the settings file and replaces the view. Work that would destroy an
 * object from inside its own callback is put off to an idle source. Source ids are kept in
 * members, with 0 for none, so that teardown can remove what is still pending.
 */
#include "hosts/gtk/SettingsApp.h"

#include <glib/gi18n.h>
#include <locale.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <utility>

#include "hosts/common/FrameClock.h"
#include "hosts/common/IdleValues.h"
#include "hosts/common/InputSlop.h"
#include "hosts/common/Scale.h"
#include "hosts/gtk/GtkInterface.h"
#include "hosts/gtk/SaverWindow.h"
#include "platform/Handle.h"
#include "platform/Log.h"
#include "platform/ScreenSaverDefaults.h"
#include "platform/ScreenSaverView.h"
#include "saver/Settings.h"

namespace quorvane::gtk {
namespace {

constexpr int kPreviewWidth = 480;
constexpr int kPreviewHeight = 300;
// Without a view there are no ticks and so no screenshot; this limit keeps such a run from waiting
// for ever.
constexpr guint kScreenshotTimeoutSeconds = 30;

// The sheet's GTK window while the view has one loaded; the view keeps owning it.
GtkWindow* loadedSheet(QuorvaneView* view) {
  if (view == nullptr) return nullptr;
  const auto sheet = view->configureSheet();
  // Null also for a sheet that is not a GTK one. The pointer returned is borrowed and must not be
  // kept past the view, which makePreview replaces.
  auto* window = dynamic_cast<GtkSheetWindow*>(sheet.get());
  return window ? window->widget() : nullptr;
}

}  // namespace

void useTranslations(const char* dir) {
  std::string where = dir != nullptr ? dir : "";
  if (where.empty()) {
    // A build tree keeps them beside bin/; an installed program finds them where installed.
    using Owned = Handle<gchar, g_free>;
    // If the link cannot be read, the handle is empty and the installed directory is used.
    if (const Owned self{g_file_read_link("/proc/self/exe", nullptr)}) {
      const Owned bin{g_path_get_dirname(self.get())};
      const Owned beside{g_build_filename(bin.get(), "..", "share", "locale", nullptr)};
      // The German catalogue is the probe: for /b/bin/program this looks under
      // /b/bin/../share/locale, and a directory without that one file is passed over, whatever
      // else it holds.
      const Owned mo{g_build_filename(beside.get(), "de", "LC_MESSAGES", "quorvane.mo", nullptr)};
      if (g_file_test(mo.get(), G_FILE_TEST_EXISTS)) where = beside.get();
    }
  }
  if (where.empty()) where = QUORVANE_LOCALEDIR;
  // Takes the locale from the environment; without it the process stays in the "C" locale and
  // gettext translates nothing.
  setlocale(LC_ALL, "");
  bindtextdomain(kTextDomain, where.c_str());
  // GTK takes UTF-8 text only, whatever character set the user's locale names.
  bind_textdomain_codeset(kTextDomain, "UTF-8");
  // The _() macro of gi18n.h looks in the default domain, so that has to be this one.
  textdomain(kTextDomain);
}

void paintView(cairo_t* cr, QuorvaneView* view, int factor) {
  // Black goes on first, so a widget with no view, or one larger than the view's surface, shows
  // black there.
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  if (view == nullptr) return;
  // The view's surface is in device pixels: undo GTK's scale factor so they land 1:1.
  cairo_save(cr);
  // With factor 2 a surface of 960 by 600 pixels is drawn at one half, covering 480 by 300 GTK
  // units, which are 960 by 600 pixels on the screen again.
  cairo_scale(cr, 1.0 / factor, 1.0 / factor);
  cairo_set_source_surface(cr, view->graphicsContext().surface(), 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

SettingsApp::SettingsApp(SettingsOptions options) : options_(std::move(options)) {}

SettingsApp::~SettingsApp() {
  // The saver window goes before its idle source is removed, since its callback is what adds that
  // source.
  saver_.reset();
  if (saverEnd_ != 0) g_source_remove(saverEnd_);
  stopPreview();
  if (rebuildSource_ != 0) g_source_remove(rebuildSource_);
  if (screenshotTimeout_ != 0) g_source_remove(screenshotTimeout_);
  view_.reset();  // destroys the sheet's window with the view
  if (window_ != nullptr) {
    // Disconnected first, so that destroying the window does not run onDestroy on a half torn down
    // object. If the user closed the window, onDestroy has already set window_ to null and this
    // block is skipped.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(window_);
  }
  // The function handed over in show() captures this object, so the sheet backend must not outlive
  // it.
  interface::installSheetBackend(nullptr);
}

void SettingsApp::show() {
  installGtkInterface([this](NSWindow&) { sheetEnded(); });
  // These steps build on each other: the scale is read from the drawing area, and the preview
  // needs both the area and the scale. The area is realized only by show_all, whereupon onRealize
  // fits the view to its real size.
  buildWindow();
  chooseScale();
  makePreview();
  gtk_widget_show_all(window_);
  if (options_.showOptions) showOptions();
  if (!options_.screenshotPath.empty()) {
    screenshotTimeout_ =
        g_timeout_add_seconds(kScreenshotTimeoutSeconds, onScreenshotTimeout, this);
  }
}

int SettingsApp::run() {
  show();
  // Tells the handlers that a main loop of ours is there to quit. A caller that uses show() alone
  // keeps control of its own loop.
  running_ = true;
  gtk_main();
  running_ = false;
  return status_;
}

void SettingsApp::buildWindow() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), _("Quorvane Settings"));
  gtk_window_set_icon_name(GTK_WINDOW(window_), "preferences-desktop-screensaver");
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_container_add(GTK_CONTAINER(window_), box);

  messageBar_ = GTK_INFO_BAR(gtk_info_bar_new());
  gtk_info_bar_set_message_type(messageBar_, GTK_MESSAGE_ERROR);
  gtk_info_bar_set_show_close_button(messageBar_, TRUE);
  messageLabel_ = gtk_label_new(nullptr);
  gtk_label_set_line_wrap(GTK_LABEL(messageLabel_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(messageLabel_), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(messageBar_)), messageLabel_);
  g_signal_connect(messageBar_, "response", G_CALLBACK(onMessageResponse), nullptr);
  // show_all() passes over the bar and so never reaches the label in it; unless shown here, the
  // label would be missing when the bar opens.
  gtk_widget_show(messageLabel_);
  gtk_widget_set_no_show_all(GTK_WIDGET(messageBar_), TRUE);  // shown only when a save fails
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(messageBar_), FALSE, FALSE, 0);

  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_IN);
  area_ = gtk_drawing_area_new();
  // This is the least size, not a fixed one: the area expands with the window, and previewPixels
  // uses the same numbers until it is realized.
  gtk_widget_set_size_request(area_, kPreviewWidth, kPreviewHeight);
  gtk_widget_set_hexpand(area_, TRUE);
  gtk_widget_set_vexpand(area_, TRUE);
  g_signal_connect(area_, "draw", G_CALLBACK(onDraw), this);
  g_signal_connect(area_, "realize", G_CALLBACK(onRealize), this);
  g_signal_connect(area_, "size-allocate", G_CALLBACK(onSizeAllocate), this);
  g_signal_connect(area_, "notify::scale-factor", G_CALLBACK(onScaleFactor), this);
  gtk_container_add(GTK_CONTAINER(frame), area_);
  gtk_box_pack_start(GTK_BOX(box), frame, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), buildIdleFields(), FALSE, FALSE, 0);

  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget* start = gtk_button_new_with_mnemonic(_("_Start screen saver"));
  gtk_widget_set_tooltip_text(
      start, _("Show the screen saver full screen until a key, a click or the pointer moved"));
  g_signal_connect(start, "clicked", G_CALLBACK(onStart), this);
  GtkWidget* options = gtk_button_new_with_mnemonic(_("_Options\u2026"));
  gtk_widget_set_tooltip_text(options, _("Choose the animation, the bars and the colours"));
  g_signal_connect(options, "clicked", G_CALLBACK(onOptions), this);
  gtk_box_pack_start(GTK_BOX(buttons), start, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(buttons), options, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), buttons, FALSE, FALSE, 0);
}

// What `quorvane --idle` without a number uses, in whole minutes as a user thinks of them.
GtkWidget* SettingsApp::buildIdleFields() {
  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 12);
  const double maxMinutes = idle::kMaxIdleSeconds / 60.0;
  const std::uint32_t idleSeconds = idle::savedIdleSeconds();
  const std::optional<std::uint32_t> lockSeconds = idle::savedLockAfter();
  const std::optional<std::uint32_t> blankSeconds = idle::savedBlankAfter();
  // Each row ties a saved value to the member that will hold its field. Seconds are rounded to
  // minutes but never below 1 for a value that is set: 150 s shows as 3, and 20 s as 1 and not 0,
  // which in the last two rows means never. There an unset value is what shows as 0.
  const struct {
    const char* label;
    const char* tooltip;
    double lowest;
    double value;
    GtkSpinButton** spin;
  } rows[] = {
      {_("Start after _idle (minutes):"),
       _("quorvane --idle shows the saver after this long without input"), 1,
       std::max(1.0, std::round(idleSeconds / 60.0)), &idleMinutes_},
      {_("_Lock after (minutes, 0 = never):"),
       _("Once the saver has shown this long, quorvane --idle locks the session"), 0,
       lockSeconds ? std::max(1.0, std::round(*lockSeconds / 60.0)) : 0.0, &lockMinutes_},
      {_("Turn the _displays off after (minutes, 0 = never):"),
       _("Once the saver has shown this long, quorvane --idle turns the displays off"), 0,
       blankSeconds ? std::max(1.0, std::round(*blankSeconds / 60.0)) : 0.0, &blankMinutes_},
  };
  int row = 0;
  for (const auto& field : rows) {
    GtkWidget* label = gtk_label_new_with_mnemonic(field.label);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    GtkWidget* spin = gtk_spin_button_new_with_range(field.lowest, maxMinutes, 1);
    gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), 0);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), field.value);
    gtk_widget_set_tooltip_text(spin, field.tooltip);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), spin);
    // Connected after the value is set, so filling in the field does not save it; a saved 150 s
    // stays as it is until the user changes the field.
    g_signal_connect(spin, "value-changed", G_CALLBACK(onIdleValue), this);
    gtk_grid_attach(GTK_GRID(grid), label, 0, row, 1, 1);
    gtk_grid_attach(GTK_GRID(grid), spin, 1, row, 1, 1);
    *field.spin = GTK_SPIN_BUTTON(spin);
    ++row;
  }
  const struct {
    const char* label;
    const char* tooltip;
    bool value;
    GtkToggleButton** button;
  } rules[] = {
      {_("Not while _audio plays"),
       _("quorvane --idle does not start the saver while a sound plays"), idle::savedNotWhenAudio(),
       &notWhenAudio_},
      {_("Not over a _fullscreen window"),
       _("quorvane --idle does not start the saver over a focused fullscreen window"),
       idle::savedNotWhenFullscreen(), &notWhenFullscreen_},
      {_("Lock _before sleep"),
       _("quorvane --idle runs the lock command before the computer suspends or hibernates"),
       idle::savedLockBeforeSleep(), &lockBeforeSleep_},
  };
  // The switches down the first column, the corners beside them placed as on the screen, so
  // the window grows by as little as it can.
  const int first = row;
  // As with the spin buttons, the state is set before the handler is connected, so building the
  // window writes nothing.
  for (const auto& rule : rules) {
    GtkWidget* check = gtk_check_button_new_with_mnemonic(rule.label);
    gtk_widget_set_tooltip_text(check, rule.tooltip);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), rule.value);
    g_signal_connect(check, "toggled", G_CALLBACK(onRuleToggled), this);
    gtk_grid_attach(GTK_GRID(grid), check, 0, row++, 1, 1);
    *rule.button = GTK_TOGGLE_BUTTON(check);
  }
  GtkWidget* cornerGrid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(cornerGrid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(cornerGrid), 6);
  gtk_widget_set_valign(cornerGrid, GTK_ALIGN_CENTER);
  GtkWidget* cornersLabel = gtk_label_new_with_mnemonic(_("Hot _corners:"));
  gtk_label_set_xalign(GTK_LABEL(cornersLabel), 0);
  gtk_grid_attach(GTK_GRID(cornerGrid), cornersLabel, 0, 0, 2, 1);
  // Spans the rows the switches took: they start at row 3 and leave row at 6, so the corners get 3
  // rows of the second column.
  gtk_grid_attach(GTK_GRID(grid), cornerGrid, 1, first, 1, row - first);
  // Matched to idle::kCorners by index, so both must keep one order. The placing below relies on
  // it too: index 3 lands in column 1, row 2, the bottom right.
  const char* cornerLabels[] = {_("Top left corner"), _("Top right corner"),
                                _("Bottom left corner"), _("Bottom right corner")};
  for (std::size_t i = 0; i < std::size(idle::kCorners); ++i) {
    const idle::Corner corner = idle::kCorners[i];
    GtkWidget* menu = gtk_combo_box_text_new();
    // Its key names it, for the one handler and for the tests.
    gtk_buildable_set_name(GTK_BUILDABLE(menu), idle::cornerKey(corner));
    // In the order saved: the index is the saved value.
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(menu), _("Nothing"));
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(menu), _("Show the saver"));
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(menu), _("Keep the saver away"));
    // Also before the connect, so showing the saved choice does not save it again.
    gtk_combo_box_set_active(GTK_COMBO_BOX(menu), idle::savedCorner(corner));
    const Handle<gchar, g_free> tooltip(g_strdup_printf(
        "%s: %s", cornerLabels[i],
        _("with the pointer resting there, quorvane --idle shows the saver at once, or does "
          "not start it while the pointer stays there")));
    gtk_widget_set_tooltip_text(menu, tooltip.get());
    g_signal_connect(menu, "changed", G_CALLBACK(onCornerChanged), this);
    // A label's mnemonic can lead to one widget only, so it goes to the first menu.
    if (i == 0) gtk_label_set_mnemonic_widget(GTK_LABEL(cornersLabel), menu);
    gtk_grid_attach(GTK_GRID(cornerGrid), menu, static_cast<int>(i % 2),
                    1 + static_cast<int>(i / 2), 1, 1);
    corners_[i] = GTK_COMBO_BOX(menu);
  }
  return grid;
}

GtkComboBox* SettingsApp::corner(idle::Corner which) const {
  // Null for a corner not in the list, and for each of them once onDestroy has cleared the menus.
  for (std::size_t i = 0; i < std::size(idle::kCorners); ++i)
    if (idle::kCorners[i] == which) return corners_[i];
  return nullptr;
}

// Saved as it changes, beside the module's keys, under the program's own.
void SettingsApp::saveIdleValue(GtkSpinButton* spin) {
  // The fields hold minutes and the file seconds: 5 is saved as 300. A button that is neither of
  // the two tested below is taken for the lock field, so a further field needs its own case here.
  const long seconds = 60L * gtk_spin_button_get_value_as_int(spin);
  const char* key = spin == idleMinutes_    ? idle::kIdleSecondsKey
                    : spin == blankMinutes_ ? idle::kBlankAfterSecondsKey
                                            : idle::kLockAfterSecondsKey;
  saveIdleKey(key, seconds);
}

void SettingsApp::saveIdleKey(const char* key, long value) {
  const auto store = ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName);
  store->setObject(NSNumber::numberWithLong(value), key);
  // The value is written out at once. A save that works also hides the bar, taking away the
  // message of an earlier failure.
  if (store->synchronize()) {
    gtk_widget_hide(GTK_WIDGET(messageBar_));
    return;
  }
  const std::optional<std::string> failure = ScreenSaverDefaults::lastSaveFailure(MyModuleName);
  ScreenSaverDefaults::discardUnsavedEntries(MyModuleName);
  // The fallback reason exists twice: untranslated for the log, and in the user's language for the
  // bar.
  const std::string why = failure ? *failure : "the settings file cannot be written";
  log::fault("the idle settings were not saved: %s", why.c_str());
  const std::string shown = failure ? *failure : _("the settings file cannot be written");
  const Handle<gchar, g_free> text(
      g_strdup_printf(_("The idle settings were not saved: %s."), shown.c_str()));
  gtk_label_set_text(GTK_LABEL(messageLabel_), text.get());
  gtk_widget_show(GTK_WIDGET(messageBar_));
}

void SettingsApp::onIdleValue(GtkSpinButton* spin, gpointer self) {
  static_cast<SettingsApp*>(self)->saveIdleValue(spin);
}

void SettingsApp::onRuleToggled(GtkToggleButton* button, gpointer data) {
  auto* self = static_cast<SettingsApp*>(data);
  // The last switch is again the fallback, so a new one must be tested for before it.
  const char* key = button == self->notWhenAudio_        ? idle::kNotWhenAudioKey
                    : button == self->notWhenFullscreen_ ? idle::kNotWhenFullscreenKey
                                                         : idle::kLockBeforeSleepKey;
  self->saveIdleKey(key, gtk_toggle_button_get_active(button) ? 1 : 0);
}

void SettingsApp::onCornerChanged(GtkComboBox* menu, gpointer data) {
  // The menu's name is its key and the index of the chosen entry its value: "Keep the saver away",
  // the third entry, is saved as 2. Reordering the entries would change the meaning of files
  // already saved.
  static_cast<SettingsApp*>(data)->saveIdleKey(gtk_buildable_get_name(GTK_BUILDABLE(menu)),
                                               gtk_combo_box_get_active(menu));
}

PixelSize SettingsApp::previewPixels() const {
  const int factor = gtk_widget_get_scale_factor(area_);
  // Before the area is realized its allocation says nothing useful, so the requested size stands
  // in: 960 by 600 pixels at factor 2.
  if (!gtk_widget_get_realized(area_)) return {kPreviewWidth * factor, kPreviewHeight * factor};
  return {gtk_widget_get_allocated_width(area_) * factor,
          gtk_widget_get_allocated_height(area_) * factor};
}

void SettingsApp::chooseScale() {
  const std::string factor = std::to_string(gtk_widget_get_scale_factor(area_));
  // Qualified because this method hides the shared function of the same name; unqualified, the
  // call would find only the method.
  scale_ =
      quorvane::chooseScale(options_.scale, HostScale{"the GTK scale factor", factor, 1}).value;
}

// A new size or scale factor: the view keeps running, at the area's new device pixels.
void SettingsApp::fitPreview() {
  if (!view_) return;
  const PixelSize pixels = previewPixels();
  const NSSize size = pointSizeFor(pixels.width, pixels.height, scale_);
  const NSSize current = view_->frame().size;
  // The size in points is not enough to compare. If the factor and scale_ both go from 1 to 2, 480
  // by 300 pixels become 960 by 600, yet the size stays 480 by 300 points, and the surface still
  // has to change.
  if (size.width == current.width && size.height == current.height && scale_ == view_->scale()) {
    return;
  }
  if (view_->setFrameSize(size, scale_)) view_->viewDidMoveToWindow();
}

void SettingsApp::makePreview() {
  // Stops the old timer before view_ is replaced, or two timers would step the new view and the id
  // of the first would be lost.
  stopPreview();
  const PixelSize pixels = previewPixels();
  // A view made before the area is realized is marked as not placed; onRealize tells it later that
  // it has a window.
  view_ = makeHostedView({{0, 0}, pointSizeFor(pixels.width, pixels.height, scale_)}, scale_,
                         {.preview = true, .placed = gtk_widget_get_realized(area_) != FALSE});
  if (!view_) return;
  const double interval = usableFrameInterval(view_->animationTimeInterval());
  timer_ = g_timeout_add(static_cast<guint>(std::lround(interval * 1000)), onTick, this);
}

void SettingsApp::stopPreview() {
  if (timer_ != 0) g_source_remove(timer_);
  // Zeroed because this runs more than once, from onDestroy and then from the destructor, and an
  // id may be removed only once. The view itself stays, so the area can still paint its last
  // picture.
  timer_ = 0;
  if (view_) view_->stopAnimation();
}

void SettingsApp::showOptions() {
  GtkWindow* sheet = loadedSheet(view_.get());
  if (sheet == nullptr) return;  // the view has logged and beeped
  gtk_window_set_transient_for(sheet, GTK_WINDOW(window_));
  gtk_window_set_modal(sheet, TRUE);
  gtk_window_present(sheet);
}

// Called from inside the view's okClick: replace the view only once that has returned.
void SettingsApp::sheetEnded() {
  // Several ends before the main loop is idle again share one rebuild.
  if (rebuildSource_ == 0) rebuildSource_ = g_idle_add(onRebuild, this);
}

// After OK: the module saved and does not look back, so the pane checks that the file holds
// what was chosen. On a failure the unsaved values are dropped, so that the next preview (and
// every later read) shows what is actually saved, and the bar says why.
void SettingsApp::checkSaved() {
  std::optional<std::string> failure = ScreenSaverDefaults::lastSaveFailure(MyModuleName);
  // Done before the comparison below, which would otherwise meet the chosen values still held in
  // memory and find them equal.
  ScreenSaverDefaults::discardUnsavedEntries(MyModuleName);
  if (!failure && view_) {
    const auto saved = ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName);
    // view_ is still the view the sheet belonged to, so it holds what was chosen. A further
    // setting on the sheet needs its own comparison here to be checked.
    if (saved->integerForKey(kAnimationTypeKey) != view_->getAnimationType() ||
        saved->integerForKey(kBarCountKey) != view_->getBarCount() ||
        saved->integerForKey(kColorSchemeTypeKey) != view_->getColorSchemeType()) {
      failure = "the settings file does not hold them";
    }
  }
  if (!failure) {
    gtk_widget_hide(GTK_WIDGET(messageBar_));
    return;
  }
  log::fault("the settings were not saved: %s", failure->c_str());
  const Handle<gchar, g_free> text(g_strdup_printf(
      _("The settings were not saved: %s. The preview shows the settings last saved."),
      failure->c_str()));
  gtk_label_set_text(GTK_LABEL(messageLabel_), text.get());
  gtk_widget_show(GTK_WIDGET(messageBar_));
}

std::string SettingsApp::messageText() const {
  // The label keeps the text of an earlier failure after the bar is hidden, so visibility decides,
  // not the text. The bar is null once the window is gone.
  if (messageBar_ == nullptr || !gtk_widget_get_visible(GTK_WIDGET(messageBar_))) return "";
  return gtk_label_get_text(GTK_LABEL(messageLabel_));
}

void SettingsApp::startSaver() {
  // One saver at a time: a second press while it shows does nothing.
  if (saver_) return;
  saver_ = std::make_unique<SaverWindow>(GTK_WINDOW(window_), scale_, [this] {
    // Not from inside the saver window's own event handler.
    if (saverEnd_ == 0) saverEnd_ = g_idle_add(onSaverEnded, this);
  });
}

GtkWidget* SettingsApp::saverWindow() const {
  return saver_ ? saver_->window() : nullptr;
}

gboolean SettingsApp::onSaverEnded(gpointer self) {
  auto* app = static_cast<SettingsApp*>(self);
  // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten here; the destructor would
  // otherwise remove a source that no longer exists.
  app->saverEnd_ = 0;
  app->saver_.reset();
  return G_SOURCE_REMOVE;
}

void SettingsApp::tick() {
  if (!view_) return;
  view_->animateOneFrame();
  if (view_->displayIfNeeded()) gtk_widget_queue_draw(area_);
  // Not reset when the view is rebuilt, so the steps of all previews count together towards the
  // screenshot.
  ++frames_;
  if (!options_.screenshotPath.empty() && frames_ >= options_.frames) takeScreenshot();
}

// The main window, and the sheet if it is showing, as they are on the screen.
void SettingsApp::takeScreenshot() {
  // Waits until the display server has handled the requests sent so far, as the picture is read
  // back from the screen and not from the widgets.
  gdk_display_sync(gdk_display_get_default());
  GdkRectangle area;
  gdk_window_get_frame_extents(gtk_widget_get_window(window_), &area);
  GtkWindow* sheet = options_.showOptions ? loadedSheet(view_.get()) : nullptr;
  if (sheet != nullptr && gtk_widget_get_visible(GTK_WIDGET(sheet))) {
    GdkRectangle sheetArea;
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(sheet)), &sheetArea);
    gdk_rectangle_union(&area, &sheetArea, &area);
  }
  GdkWindow* root = gdk_get_default_root_window();
  const GdkRectangle screen{0, 0, gdk_window_get_width(root), gdk_window_get_height(root)};
  // Cuts off what lies outside the screen, where there are no pixels to read: a frame 500 wide at
  // x = -10 becomes 490 wide at x = 0.
  gdk_rectangle_intersect(&area, &screen, &area);
  GdkPixbuf* picture = gdk_pixbuf_get_from_window(root, area.x, area.y, area.width, area.height);
  GError* error = nullptr;
  // With no picture the save is not tried and error stays null, hence the separate text in the
  // log.
  if (picture == nullptr ||
      !gdk_pixbuf_save(picture, options_.screenshotPath.c_str(), "png", &error, nullptr)) {
    log::fault("cannot save %s: %s", options_.screenshotPath.c_str(),
               error ? error->message : "no picture");
    if (error) g_error_free(error);
    status_ = 1;
  }
  if (picture) g_object_unref(picture);
  // An empty path is what stops tick() from taking another picture if the loop goes on.
  options_.screenshotPath.clear();
  if (running_) gtk_main_quit();
}

gboolean SettingsApp::onTick(gpointer self) {
  static_cast<SettingsApp*>(self)->tick();
  return G_SOURCE_CONTINUE;
}

gboolean SettingsApp::onRebuild(gpointer self) {
  auto* app = static_cast<SettingsApp*>(self);
  app->rebuildSource_ = 0;
  // The check comes before the new preview because it compares the file with the old view's
  // values; the new view then starts from what is saved.
  app->checkSaved();
  app->makePreview();
  gtk_widget_queue_draw(app->area_);
  return G_SOURCE_REMOVE;
}

gboolean SettingsApp::onScreenshotTimeout(gpointer self) {
  auto* app = static_cast<SettingsApp*>(self);
  log::fault("no screenshot after %u s", kScreenshotTimeoutSeconds);
  app->screenshotTimeout_ = 0;
  // run() returns this, so a caller can tell that the picture was not taken.
  app->status_ = 1;
  if (app->running_) gtk_main_quit();
  return G_SOURCE_REMOVE;
}

gboolean SettingsApp::onDraw(GtkWidget*, cairo_t* cr, gpointer self) {
  auto* app = static_cast<SettingsApp*>(self);
  paintView(cr, app->view_.get(), gtk_widget_get_scale_factor(app->area_));
  return TRUE;
}

void SettingsApp::onRealize(GtkWidget*, gpointer self) {
  auto* app = static_cast<SettingsApp*>(self);
  // The view was made before there was a window to be in, so it hears of it now.
  if (app->view_) app->view_->viewDidMoveToWindow();
  // An allocation before the realize was not taken: the area's size was not known yet.
  app->fitPreview();
}

void SettingsApp::onSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self) {
  static_cast<SettingsApp*>(self)->fitPreview();
}

// The window moved to a screen of another scale factor.
void SettingsApp::onScaleFactor(GObject*, GParamSpec*, gpointer self) {
  auto* app = static_cast<SettingsApp*>(self);
  // The scale comes first, as fitPreview compares the view with scale_ and would otherwise fit it
  // to the old one.
  app->chooseScale();
  app->fitPreview();
}

void SettingsApp::onMessageResponse(GtkInfoBar* bar, gint, gpointer) {
  gtk_widget_hide(GTK_WIDGET(bar));
}

void SettingsApp::onOptions(GtkButton*, gpointer self) {
  static_cast<SettingsApp*>(self)->showOptions();
}

void SettingsApp::onStart(GtkButton*, gpointer self) {
  static_cast<SettingsApp*>(self)->startSaver();
}

void SettingsApp::onDestroy(GtkWidget*, gpointer self) {
  auto* app = static_cast<SettingsApp*>(self);
  // The saver window goes with the main window; its timer would otherwise go on running without an
  // owner in view.
  app->saver_.reset();
  app->stopPreview();
  // A rebuild left pending would make a view for an area that no longer exists.
  if (app->rebuildSource_ != 0) g_source_remove(app->rebuildSource_);
  app->rebuildSource_ = 0;
  app->view_.reset();
  // GTK destroys the child widgets along with the window, so each pointer to one is cleared; the
  // accessors then give null and the destructor knows there is nothing left to destroy.
  app->window_ = nullptr;
  app->area_ = nullptr;
  app->messageBar_ = nullptr;
  app->messageLabel_ = nullptr;
  app->idleMinutes_ = nullptr;
  app->lockMinutes_ = nullptr;
  app->blankMinutes_ = nullptr;
  app->notWhenAudio_ = nullptr;
  app->notWhenFullscreen_ = nullptr;
  app->lockBeforeSleep_ = nullptr;
  for (GtkComboBox*& menu : app->corners_) menu = nullptr;
  if (app->running_) gtk_main_quit();
}

}  // namespace quorvane::gtk
