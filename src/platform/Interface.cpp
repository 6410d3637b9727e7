/*
 * Routes requests for interface files, sheets, sound and web addresses to whichever backend is
 * installed, through one process-wide set of shared pointers. An empty slot makes a request fail
 * or do nothing, so callers need no check of their own. The install functions swap a slot and hand
 * back what was in it. The nib owner's lookups are separate: they serve a loader that connects a
 * file's names to outlets and actions.
 */
#include "platform/Interface.h"

#include <glib.h>

#include <algorithm>
#include <utility>

namespace quorvane {
namespace {

// The installed backends. Hosts install theirs once at start-up, on the main thread.
struct Backends {
  std::shared_ptr<NibLoader> loader;
  std::shared_ptr<SheetBackend> sheets;
  std::shared_ptr<AlertSoundBackend> sound;
  std::shared_ptr<WorkspaceBackend> workspace;
};

// Built on first use, so an install made during another file's static initialisation still finds
// it ready.
Backends& backends() {
  static Backends installed;
  return installed;
}

}  // namespace

// The object is moved only once the name is found; a false result can also come from the outlet
// itself refusing the object's class.
bool NSNibOwner::setOutlet(std::string_view name, std::shared_ptr<NSObject> object) const {
  const auto found = outlets_.find(name);
  return found != outlets_.end() && found->second(std::move(object));
}

// Returns a copy, so a stored connection keeps its own callable and doesn't point into the owner's
// map.
NSNibOwner::Action NSNibOwner::action(std::string_view name) const {
  const auto found = actions_.find(name);
  return found == actions_.end() ? Action() : found->second;
}

bool NSNibOwner::sendAction(std::string_view name, NSObject* sender) const {
  const auto found = actions_.find(name);
  if (found == actions_.end()) return false;
  found->second(sender);
  return true;
}

NSBundle NSBundle::bundleForClass(const std::type_info& cls) {
  return NSBundle(cls.name());
}

bool NSBundle::loadNibNamed(std::string_view name, const NSNibOwner& owner,
                            std::vector<std::shared_ptr<NSObject>>* topLevelObjects) const {
  // Hold the loader for the call: a connection made while loading may install another.
  const auto loader = backends().loader;
  if (!loader) return false;
  return loader->loadNibNamed(*this, name, owner, topLevelObjects);
}

NSApplication& NSApplication::sharedApplication() {
  static NSApplication application;
  return application;
}

void NSApplication::endSheet(const std::shared_ptr<NSWindow>& sheet) {
  // The local copy keeps the backend alive until the call returns, even if that call installs
  // another.
  const auto backend = backends().sheets;
  if (backend && sheet) backend->endSheet(*sheet);
}

void NSBeep() {
  const auto backend = backends().sound;
  if (backend) backend->beep();
}

std::optional<NSURL> NSURL::initWithString(std::string_view text) {
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
    // Unsigned, because a signed char of 0x80 or more would be negative and fail the test below as
    // if it were a control character.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte != 0x7f;
  });
  if (text.empty() || !printable) return std::nullopt;
  // A string_view need not end in a null byte, which the parser requires. Embedded nulls were
  // refused above, so the copy can't be read short.
  const std::string copy(text);
  // Strict parsing: a scheme is required, so relative references are refused.
  GUri* uri = g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return std::nullopt;
  gchar* normalised = g_uri_to_string(uri);
  NSURL url{std::string(normalised)};
  g_free(normalised);
  g_uri_unref(uri);
  return url;
}

NSWorkspace& NSWorkspace::sharedWorkspace() {
  static NSWorkspace workspace;
  return workspace;
}

bool NSWorkspace::openURL(const NSURL& url) {
  const auto backend = backends().workspace;
  return backend && backend->openURL(url);
}

namespace interface {

std::shared_ptr<NibLoader> installNibLoader(std::shared_ptr<NibLoader> loader) {
  return std::exchange(backends().loader, std::move(loader));
}

std::shared_ptr<SheetBackend> installSheetBackend(std::shared_ptr<SheetBackend> backend) {
  return std::exchange(backends().sheets, std::move(backend));
}

std::shared_ptr<AlertSoundBackend> installAlertSound(std::shared_ptr<AlertSoundBackend> backend) {
  return std::exchange(backends().sound, std::move(backend));
}

std::shared_ptr<WorkspaceBackend> installWorkspace(std::shared_ptr<WorkspaceBackend> backend) {
  return std::exchange(backends().workspace, std::move(backend));
}

}  // namespace interface
}  // namespace quorvane
