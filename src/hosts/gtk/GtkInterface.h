// The GTK 3 side of the sheet's facilities: interface files are GtkBuilder files compiled into
// the program as a GResource, pop-up menus are GtkComboBoxText, the sheet's window is a
// GtkWindow, the beep is the display's bell and web addresses open with the desktop's default
// handler (never through a shell).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/AppKit.h"
#include "platform/Interface.h"

namespace quorvane::gtk {

// A GtkComboBoxText as a pop-up menu. A position or title it lacks leaves the selection as it
// is, without a GTK warning; selecting from code sends no action (only the user's picks do).
// Every pick sends the action, the item already selected included: GTK's "changed" fires only
// on a change, so a pick from the pop-up that changed nothing emits "changed" itself.
class GtkPopUpButton : public NSPopUpButton {
 public:
  explicit GtkPopUpButton(GtkComboBoxText* combo);
  ~GtkPopUpButton() override;
  GtkPopUpButton(const GtkPopUpButton&) = delete;
  GtkPopUpButton& operator=(const GtkPopUpButton&) = delete;

  void selectItemAtIndex(std::int64_t index) override;
  void selectItemWithTitle(const std::string& title) override;
  std::int64_t indexOfSelectedItem() const override;
  std::optional<std::string> titleOfSelectedItem() const override;
  void setEnabled(bool enabled) override;

  std::int64_t numberOfItems() const;
  bool isSelectingFromCode() const { return selectingFromCode_; }
  GtkComboBoxText* widget() const { return combo_; }

 private:
  void select(std::int64_t index);
  static void onPopupShown(GObject*, GParamSpec*, gpointer self);
  static void onChanged(GtkComboBox*, gpointer self);
  static void onItemActivated(GtkMenuItem*, gpointer combo);
  GtkComboBoxText* combo_;
  bool selectingFromCode_ = false;
  unsigned changes_ = 0;         // "changed" emissions so far
  unsigned changesAtPopup_ = 0;  // ... when the pop-up last opened
};

// A loaded sheet's window; destroying the wrapper destroys the window.
class GtkSheetWindow : public NSWindow {
 public:
  explicit GtkSheetWindow(GtkWindow* window);
  ~GtkSheetWindow() override;
  GtkSheetWindow(const GtkSheetWindow&) = delete;
  GtkSheetWindow& operator=(const GtkSheetWindow&) = delete;
  GtkWindow* widget() const { return window_; }

 private:
  GtkWindow* window_;
};

// Loads "<name>.ui" from the program's compiled-in resources. Objects whose ids are outlets of
// the owner are connected to them (windows and combo boxes); signal handlers name the owner's
// actions. Fails, leaving no window behind, when the file is missing or malformed.
class GtkNibLoader : public NibLoader {
 public:
  bool loadNibNamed(const NSBundle& bundle, std::string_view name, const NSNibOwner& owner,
                    std::vector<std::shared_ptr<NSObject>>* topLevelObjects) override;
};

// Hides the sheet's window, then tells the host (which may, say, make a new preview).
class GtkSheetBackend : public SheetBackend {
 public:
  explicit GtkSheetBackend(std::function<void(NSWindow&)> ended = {}) : ended_(std::move(ended)) {}
  void endSheet(NSWindow& sheet) override;

 private:
  std::function<void(NSWindow&)> ended_;
};

class GtkAlertSound : public AlertSoundBackend {
 public:
  void beep() override;
};

class GtkWorkspace : public WorkspaceBackend {
 public:
  bool openURL(const NSURL& url) override;
};

// Installs the four GTK backends; call after gtk_init.
void installGtkInterface(std::function<void(NSWindow&)> sheetEnded = {});

// The resource path of a compiled-in interface file.
std::string interfaceResourcePath(std::string_view name);

// The descendant of root (or root itself) that the interface file gave this id, or null.
GtkWidget* findWidget(GtkWidget* root, const char* id);

}  // namespace quorvane::gtk
