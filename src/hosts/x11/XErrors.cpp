/*
 * Routes Xlib's process-wide error callbacks into a few static variables. onXError gives an error
 * to the innermost ErrorTrap, else notes a lost drawable, else logs it once per code. openDisplay
 * and closeDisplay count the open connections, and the handlers stay installed until the last one
 * closes. Traps link through outer_, so they must finish in the reverse order of their making.
 */
#include "hosts/x11/XErrors.h"

#include <unistd.h>

#include <bitset>

#include "hosts/x11/XHandles.h"
#include "platform/Log.h"

namespace quorvane::x11 {
namespace {

ErrorTrap* activeTrap = nullptr;
bool lost = false;
std::bitset<256> reported;  // error codes already logged
int installs = 0;
ConnectionLostHook lostHook = nullptr;

int onIOError(Display*) {
  if (lostHook != nullptr) {
    lostHook();
  } else {
    log::fault("lost the connection to the X display; stopping");
  }
  // Xlib cannot carry on after this; nothing of ours outlives the process.
  _exit(1);
}

}  // namespace

int onXError(Display* display, XErrorEvent* event) {
  if (activeTrap != nullptr) {
    // The first code is kept, as later errors often just follow from it.
    if (activeTrap->code_ == 0) activeTrap->code_ = event->error_code;
    return 0;
  }
  if (event->error_code == BadWindow || event->error_code == BadDrawable) {
    lost = true;
    return 0;
  }
  if (!reported[event->error_code]) {
    reported[event->error_code] = true;
    char text[128] = "";
    XGetErrorText(display, event->error_code, text, sizeof text);
    log::fault("X error %d (%s) in request %d", event->error_code, text, event->request_code);
  }
  return 0;
}

void installErrorHandlers() {
  // A second connection only raises the count, so it cannot clear a loss already noted.
  if (installs++ > 0) return;
  lost = false;
  reported.reset();
  XSetErrorHandler(onXError);
  XSetIOErrorHandler(onIOError);
}

void uninstallErrorHandlers() {
  if (installs == 0 || --installs > 0) return;
  XSetErrorHandler(nullptr);
  XSetIOErrorHandler(nullptr);
}

void setConnectionLostHook(ConnectionLostHook hook) {
  lostHook = hook;
}

bool drawableLost() {
  return lost;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(activeTrap) {
  XSync(display_, False);  // errors of earlier requests are not ours
  activeTrap = this;
}

int ErrorTrap::finish() {
  if (!finished_) {
    // Errors arrive asynchronously; this round trip brings them through onXError before code_ is
    // read.
    XSync(display_, False);
    finished_ = true;
    activeTrap = outer_;
  }
  return code_;
}

ErrorTrap::~ErrorTrap() {
  finish();
}

void closeDisplay(Display* display) {
  XCloseDisplay(display);
  // Comes second because XCloseDisplay can still deliver errors of pending requests.
  uninstallErrorHandlers();
}

DisplayPtr openDisplay(const char* name) {
  DisplayPtr display(XOpenDisplay(name));
  if (display) installErrorHandlers();
  return display;
}

}  // namespace quorvane::x11
