// Xlib reports errors through process-wide handlers whose default prints a dump and exits.
// Ours record them instead: a window or drawable that went away ends the host quietly, any
// other error is logged once, and a lost connection ends the process with one log line.
#pragma once

#include <X11/Xlib.h>

namespace quorvane::x11 {

// Installs the handlers; they stay until the uninstallErrorHandlers that pairs with the first
// install (every connection of ours installs them while it is open: the host's and the idle
// source's).
void installErrorHandlers();
void uninstallErrorHandlers();

// Runs in place of the handler's own line when a connection is lost, just before the process
// ends: it says its one line and removes what must not outlive the process (the idle mode's
// control socket). None by default; one at a time.
using ConnectionLostHook = void (*)();
void setConnectionLostHook(ConnectionLostHook hook);

// Whether a request failed with BadWindow or BadDrawable since the handlers were installed
// (outside an ErrorTrap): the window we draw on is gone.
bool drawableLost();

// Catches the errors of the requests made while it lives, for requests that may fail by
// design (looking up a window id, attaching shared memory).
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ~ErrorTrap();
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  // Waits for the server to answer everything sent so far; the first error code caught, or 0.
  int finish();

 private:
  Display* display_;
  ErrorTrap* outer_;
  int code_ = 0;
  bool finished_ = false;
  friend int onXError(Display*, XErrorEvent*);
};

}  // namespace quorvane::x11
