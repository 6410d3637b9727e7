// Xlib's handles, each held by a std::unique_ptr whose deleter frees it, so that a class
// holding them frees them in the reverse order of its members.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstddef>
#include <memory>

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
struct CloseDisplay {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

// Opens the display and installs our error handlers (XErrors.h); null when it cannot.
DisplayPtr openDisplay(const char* name);

struct FreeGc {
  Display* display = nullptr;
  void operator()(GC gc) const { XFreeGC(display, gc); }
};
using GcPtr = std::unique_ptr<std::remove_pointer_t<GC>, FreeGc>;

struct FreeColormap {
  using pointer = Xid;
  Display* display = nullptr;
  void operator()(Xid colormap) const { XFreeColormap(display, colormap.id); }
};
using ColormapPtr = std::unique_ptr<Xid, FreeColormap>;

// A window this client made; release() it when the server has destroyed it already.
struct DestroyWindow {
  using pointer = Xid;
  Display* display = nullptr;
  void operator()(Xid window) const { XDestroyWindow(display, window.id); }
};
using WindowPtr = std::unique_ptr<Xid, DestroyWindow>;

// What Xlib allocates for the caller to XFree (size hints, class hints, ...).
struct XFreeDeleter {
  void operator()(void* data) const { XFree(data); }
};
using SizeHintsPtr = std::unique_ptr<XSizeHints, XFreeDeleter>;

struct DestroyDatabase {
  void operator()(XrmDatabase database) const { XrmDestroyDatabase(database); }
};
using DatabasePtr = std::unique_ptr<std::remove_pointer_t<XrmDatabase>, DestroyDatabase>;

struct FreeMonitors {
  void operator()(XRRMonitorInfo* monitors) const { XRRFreeMonitors(monitors); }
};
using MonitorsPtr = std::unique_ptr<XRRMonitorInfo[], FreeMonitors>;

}  // namespace quorvane::x11
