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
using GcPtr = OwnedHandle<std::remove_pointer_t<GC>, Display, XFreeGC>;

// An XID freed by a function that takes the display too.
template <auto Free>
using FreeXid = FreeIdWithOwner<Xid, Display, Free>;

using FreeColormap = FreeXid<XFreeColormap>;
using ColormapPtr = OwnedId<Xid, Display, XFreeColormap>;

// A window this client made; release() it when the server has destroyed it already.
using DestroyWindow = FreeXid<XDestroyWindow>;
using WindowPtr = OwnedId<Xid, Display, XDestroyWindow>;
using PixmapPtr = OwnedId<Xid, Display, XFreePixmap>;

// What Xlib allocates for the caller to XFree (size hints, class hints, ...).
using SizeHintsPtr = Handle<XSizeHints, XFree>;
using DatabasePtr = Handle<std::remove_pointer_t<XrmDatabase>, XrmDestroyDatabase>;
using MonitorsPtr = Handle<XRRMonitorInfo[], XRRFreeMonitors>;

}  // namespace quorvane::x11
