// Xlib's handles, each a Handle (platform/Handle.h) or a unique_ptr whose deleter frees it, so
// that a class holding them frees them in the reverse order of its members.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstddef>
#include <memory>
#include <type_traits>

#include "platform/Handle.h"

namespace quorvane::x11 {

// An XID as a unique_ptr's pointer: 0 (None) is null.
struct Xid {
  XID id = 0;
  Xid() = default;
  Xid(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): unique_ptr needs it
  explicit Xid(XID value) : id(value) {}
  explicit operator bool() const { return id != 0; }
  bool operator==(const Xid&) const = default;
};

// Closes the display, and with it the error handlers installed for it.
void closeDisplay(Display* display);
using DisplayPtr = Handle<Display, closeDisplay>;

// Opens the display and installs our error handlers (XErrors.h); null when it cannot.
DisplayPtr openDisplay(const char* name);

using FreeGc = FreeWithOwner<Display, XFreeGC>;
using GcPtr = std::unique_ptr<std::remove_pointer_t<GC>, FreeGc>;

// An XID freed by a function that takes the display too.
template <auto Free>
struct FreeXid {
  using pointer = Xid;
  Display* display = nullptr;
  void operator()(Xid id) const noexcept {
    if (id && display != nullptr) Free(display, id.id);
  }
};

using FreeColormap = FreeXid<XFreeColormap>;
using ColormapPtr = std::unique_ptr<Xid, FreeColormap>;

// A window this client made; release() it when the server has destroyed it already.
using DestroyWindow = FreeXid<XDestroyWindow>;
using WindowPtr = std::unique_ptr<Xid, DestroyWindow>;

// What Xlib allocates for the caller to XFree (size hints, class hints, ...).
using SizeHintsPtr = Handle<XSizeHints, XFree>;
using DatabasePtr = Handle<std::remove_pointer_t<XrmDatabase>, XrmDestroyDatabase>;
using MonitorsPtr = Handle<XRRMonitorInfo[], XRRFreeMonitors>;

}  // namespace quorvane::x11
