// The interface and desktop facilities a configuration sheet needs: loading an interface file
// from the module's bundle, ending a sheet, the alert sound and opening a web address.
//
// Each facility is a small backend interface that a toolkit host installs (the GTK host) and
// that tests replace with in-memory doubles. With nothing installed every facility fails safely:
// loading reports failure, the beep is silent, endSheet does nothing and openURL reports failure.
// Everything here is used from the host's main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "platform/AppKit.h"

namespace quorvane {

// What an interface file's connections reach: the owner's outlets, set by name, and its actions,
// sent by name. The owner declares both; a loader connects whatever of them the file names.
class NSNibOwner {
 public:
  using Outlet = std::function<bool(std::shared_ptr<NSObject>)>;
  using Action = std::function<void(NSObject* sender)>;

  // An outlet that takes objects of class T only.
  template <class T>
  void addOutlet(std::string name, std::function<void(std::shared_ptr<T>)> set) {
    outlets_[std::move(name)] = [set = std::move(set)](std::shared_ptr<NSObject> object) {
      auto typed = std::dynamic_pointer_cast<T>(object);
      if (!typed) return false;
      set(std::move(typed));
      return true;
    };
  }
  void addAction(std::string name, Action action) { actions_[std::move(name)] = std::move(action); }

  // False when there is no such outlet, or the object is of a class it does not take.
  bool setOutlet(std::string_view name, std::shared_ptr<NSObject> object) const;
  bool hasOutlet(std::string_view name) const { return outlets_.find(name) != outlets_.end(); }
  bool hasAction(std::string_view name) const { return actions_.find(name) != actions_.end(); }
  // The action itself, to keep with a connection; null when there is none of that name.
  Action action(std::string_view name) const;
  // False when there is no such action.
  bool sendAction(std::string_view name, NSObject* sender) const;

 private:
  std::map<std::string, Outlet, std::less<>> outlets_;
  std::map<std::string, Action, std::less<>> actions_;
};

class NSBundle;

// Loads interface files; a toolkit host installs one.
class NibLoader {
 public:
  virtual ~NibLoader() = default;
  // Loads the file, connects it to the owner and hands back its top-level objects.
  virtual bool loadNibNamed(const NSBundle& bundle, std::string_view name, const NSNibOwner& owner,
                            std::vector<std::shared_ptr<NSObject>>* topLevelObjects) = 0;
};

// The resources of the module a class belongs to. The module is linked into its host, so its
// interface files are compiled into the program rather than looked up beside it.
class NSBundle {
 public:
  static NSBundle bundleForClass(const std::type_info& cls);

  // The name of the class the bundle was asked for.
  const std::string& className() const { return className_; }

  // False when the file cannot be loaded, or when no loader is installed.
  bool loadNibNamed(std::string_view name, const NSNibOwner& owner,
                    std::vector<std::shared_ptr<NSObject>>* topLevelObjects) const;

 private:
  explicit NSBundle(std::string className) : className_(std::move(className)) {}
  std::string className_;
};

// Ends sheets; a toolkit host installs one.
class SheetBackend {
 public:
  virtual ~SheetBackend() = default;
  virtual void endSheet(NSWindow& sheet) = 0;
};

class NSApplication {
 public:
  static NSApplication& sharedApplication();
  // Ends the sheet shown in this window; does nothing for no window or no backend.
  void endSheet(const std::shared_ptr<NSWindow>& sheet);

 private:
  NSApplication() = default;
};

// The alert sound; a toolkit host installs one.
class AlertSoundBackend {
 public:
  virtual ~AlertSoundBackend() = default;
  virtual void beep() = 0;
};

void NSBeep();

// An absolute web address: a scheme and the rest, without white space or control characters.
class NSURL {
 public:
  // None when the text is not an absolute address.
  static std::optional<NSURL> initWithString(std::string_view text);
  // The address in its normalised absolute form.
  NSURL absoluteURL() const { return *this; }
  const std::string& absoluteString() const { return text_; }

 private:
  explicit NSURL(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Opens addresses with the desktop's handlers; a toolkit host installs one.
class WorkspaceBackend {
 public:
  virtual ~WorkspaceBackend() = default;
  virtual bool openURL(const NSURL& url) = 0;
};

class NSWorkspace {
 public:
  static NSWorkspace& sharedWorkspace();
  // Opens the address in the user's browser; false when it could not be opened.
  bool openURL(const NSURL& url);

 private:
  NSWorkspace() = default;
};

// Installing backends. Each returns the one it replaces, so a test can put it back; null
// restores the safe default.
namespace interface {
std::shared_ptr<NibLoader> installNibLoader(std::shared_ptr<NibLoader> loader);
std::shared_ptr<SheetBackend> installSheetBackend(std::shared_ptr<SheetBackend> backend);
std::shared_ptr<AlertSoundBackend> installAlertSound(std::shared_ptr<AlertSoundBackend> backend);
std::shared_ptr<WorkspaceBackend> installWorkspace(std::shared_ptr<WorkspaceBackend> backend);
}  // namespace interface

}  // namespace quorvane
