/*
 * Turns the raw events of a Wayland seat into the host's callbacks for a key press, a button press
 * and pointer travel. libwayland calls the static listener functions while the host dispatches the
 * display, and each passes its arguments to the Seat given as listener data. The seat's
 * capabilities come first and decide which devices exist; the keymap and modifier events then keep
 * the xkb state by which later key presses are looked up. Pointer travel is measured from a point
 * that entering the surface sets.
 */
#include "hosts/wayland/WaylandInput.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <utility>

#include "hosts/wayland/Listeners.h"
#include "hosts/wayland/XkbLog.h"
#include "platform/FileDescriptor.h"
#include "platform/Log.h"

namespace quorvane::wayland {
namespace {

Seat* self(void* data) {
  return static_cast<Seat*>(data);
}

void seatCapabilities(void* data, wl_seat*, std::uint32_t caps) {
  self(data)->capabilities(caps);
}
const wl_seat_listener kSeatListener = {seatCapabilities, ignoreEvent};

void keyboardKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  self(data)->keymap(format, fd, size);
}
void keyboardKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
                 std::uint32_t state) {
  self(data)->key(key, state);
}
void keyboardModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                       std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  self(data)->modifiers(depressed, latched, locked, group);
}
// Entries go by position, in the protocol's event order. Unused events need a handler too, since
// libwayland aborts on a null one.
const wl_keyboard_listener kKeyboardListener = {keyboardKeymap, ignoreEvent,       ignoreEvent,
                                                keyboardKey,    keyboardModifiers, ignoreEvent};

void pointerEnter(void* data, wl_pointer*, std::uint32_t serial, wl_surface*, wl_fixed_t x,
                  wl_fixed_t y) {
  self(data)->enter(serial, wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
  self(data)->motion(wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pointerButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t,
                   std::uint32_t state) {
  self(data)->button(state);
}
void pointerAxis(void* data, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {
  self(data)->axis();
}
// The ignored second entry is the leave event, so entered_ stays true after a leave and the next
// enter sets a new origin.
const wl_pointer_listener kPointerListener = {
    pointerEnter, ignoreEvent, pointerMotion, pointerButton, pointerAxis,
    ignoreEvent,  ignoreEvent, ignoreEvent,   ignoreEvent,   ignoreEvent};

// Without a keymap, the keys the window acts on by their evdev codes.
xkb_keysym_t fallbackKeysym(std::uint32_t key) {
  switch (key) {
    case KEY_ESC:
      return XKB_KEY_Escape;
    case KEY_Q:
      return XKB_KEY_q;
    case KEY_F11:
      return XKB_KEY_F11;
    default:
      // The symbol is still passed on: a saver that ends on input does so at any press, whatever
      // its symbol.
      return XKB_KEY_NoSymbol;
  }
}

}  // namespace

// The empty pointer and keyboard get their deleters' version here, because a later reset(proxy)
// replaces only the pointer. The listeners keep `this`, so the Seat must stay at one address.
Seat::Seat(wl_seat* seat, std::uint32_t globalName, std::uint32_t version,
           const InputEvents& events)
    : globalName_(globalName),
      events_(events),
      xkb_(xkb_context_new(XKB_CONTEXT_NO_FLAGS)),
      seat_(seat, {version}),
      pointer_(nullptr, {version}),
      keyboard_(nullptr, {version}) {
  routeXkbLog(xkb_.get());
  wl_seat_add_listener(seat_.get(), &kSeatListener, this);
}

Seat::~Seat() = default;

// Each event carries the whole set, so a device already held is kept, and one whose bit is gone is
// released. A lost keyboard leaves the keymap and its state behind until another keymap comes.
void Seat::capabilities(std::uint32_t caps) {
  const bool keyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  const bool pointer = (caps & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (keyboard && !keyboard_) {
    keyboard_.reset(wl_seat_get_keyboard(seat_.get()));
    wl_keyboard_add_listener(keyboard_.get(), &kKeyboardListener, this);
  } else if (!keyboard) {
    keyboard_.reset();
  }
  if (pointer && !pointer_) {
    pointer_.reset(wl_seat_get_pointer(seat_.get()));
    wl_pointer_add_listener(pointer_.get(), &kPointerListener, this);
  } else if (!pointer && pointer_) {
    pointer_.reset();
    // A later pointer must enter, or move, before pointerIn() holds again.
    entered_ = false;
  }
}

void Seat::keymap(std::uint32_t format, int fd, std::uint32_t size) {
  const FileDescriptor owned(fd);  // ours to close, whatever the keymap holds
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || !xkb_) return;
  // The size is the compositor's word: mapping more than the file holds and reading it ends
  // in SIGBUS, so it is checked against the file itself first.
  struct stat file {};
  if (fstat(fd, &file) != 0) {
    log::fault("cannot read the compositor's keymap: %s", std::strerror(errno));
    return;
  }
  // A size of 0 must stop here also because `size - 1` below would wrap to 4294967295.
  if (size == 0 || !S_ISREG(file.st_mode) || static_cast<std::uint64_t>(file.st_size) < size) {
    log::fault("ignored the compositor's keymap: it announces %" PRIu32
               " bytes and its file holds %lld",
               size, S_ISREG(file.st_mode) ? static_cast<long long>(file.st_size) : 0LL);
    return;
  }
  // The compositor's keymap text, NUL-terminated within `size`.
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (text == MAP_FAILED) return;
  Handle<xkb_keymap, xkb_keymap_unref> keymap(
      xkb_keymap_new_from_buffer(xkb_.get(), static_cast<const char*>(text), size - 1,
                                 XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS));
  munmap(text, size);
  // Text that does not compile leaves the former keymap and state in use, or the evdev fallback if
  // there were none.
  if (keymap) {
    state_.reset();
    keymap_ = std::move(keymap);
    state_.reset(xkb_state_new(keymap_.get()));
  }
}

// Releases are dropped. With a keymap, KEY_Q (16) is looked up as keycode 24.
void Seat::key(std::uint32_t key, std::uint32_t state) {
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !events_.keyPressed) return;
  // xkb keycodes are evdev codes plus 8.
  const xkb_keysym_t sym =
      state_ ? xkb_state_key_get_one_sym(state_.get(), key + 8) : fallbackKeysym(key);
  events_.keyPressed(sym);
}

void Seat::modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                     std::uint32_t group) {
  if (state_) xkb_state_update_mask(state_.get(), depressed, latched, locked, 0, 0, group);
}

void Seat::enter(std::uint32_t serial, double x, double y) {
  // No surface is no cursor image: the compositor draws none while the pointer is over ours.
  if (events_.hidePointer && pointer_) wl_pointer_set_cursor(pointer_.get(), serial, nullptr, 0, 0);
  enterX_ = x;
  enterY_ = y;
  entered_ = true;
}

// The distance is a straight line from the origin, not the path's length: from (10, 10) to (13,
// 14) gives 5, and moving back gives 0. Motion with no enter before it becomes the origin itself
// and reports 0.
void Seat::motion(double x, double y) {
  if (!entered_) {
    enterX_ = x;
    enterY_ = y;
    entered_ = true;
  }
  if (events_.pointerMoved) events_.pointerMoved(std::hypot(x - enterX_, y - enterY_));
}

void Seat::button(std::uint32_t state) {
  if (state == WL_POINTER_BUTTON_STATE_PRESSED && events_.buttonPressed) events_.buttonPressed();
}

// Either direction and any amount of scrolling counts as a press.
void Seat::axis() {
  if (events_.buttonPressed) events_.buttonPressed();
}

}  // namespace quorvane::wayland
