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
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {seatCapabilities, seatName};

void keyboardKeymap(void* data, wl_keyboard*, std::uint32_t format, int fd, std::uint32_t size) {
  self(data)->keymap(format, fd, size);
}
void keyboardEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void keyboardLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void keyboardKey(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t key,
                 std::uint32_t state) {
  self(data)->key(key, state);
}
void keyboardModifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t depressed,
                       std::uint32_t latched, std::uint32_t locked, std::uint32_t group) {
  self(data)->modifiers(depressed, latched, locked, group);
}
void keyboardRepeat(void*, wl_keyboard*, std::int32_t, std::int32_t) {}
const wl_keyboard_listener kKeyboardListener = {keyboardKeymap, keyboardEnter,     keyboardLeave,
                                                keyboardKey,    keyboardModifiers, keyboardRepeat};

void pointerEnter(void* data, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  self(data)->enter(wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void pointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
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
void pointerFrame(void*, wl_pointer*) {}
void pointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void pointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void pointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
void pointerAxisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
const wl_pointer_listener kPointerListener = {
    pointerEnter, pointerLeave,      pointerMotion,   pointerButton,       pointerAxis,
    pointerFrame, pointerAxisSource, pointerAxisStop, pointerAxisDiscrete, pointerAxisValue120};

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
      return XKB_KEY_NoSymbol;
  }
}

}  // namespace

Seat::Seat(wl_seat* seat, std::uint32_t globalName, const InputEvents& events)
    : seat_(seat), globalName_(globalName), events_(events) {
  xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  routeXkbLog(xkb_);
  wl_seat_add_listener(seat_, &kSeatListener, this);
}

Seat::~Seat() {
  if (keyboard_ != nullptr) wl_keyboard_destroy(keyboard_);
  if (pointer_ != nullptr) wl_pointer_destroy(pointer_);
  wl_seat_destroy(seat_);
  if (state_ != nullptr) xkb_state_unref(state_);
  if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
  if (xkb_ != nullptr) xkb_context_unref(xkb_);
}

void Seat::capabilities(std::uint32_t caps) {
  const bool keyboard = (caps & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  const bool pointer = (caps & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (keyboard && keyboard_ == nullptr) {
    keyboard_ = wl_seat_get_keyboard(seat_);
    wl_keyboard_add_listener(keyboard_, &kKeyboardListener, this);
  } else if (!keyboard && keyboard_ != nullptr) {
    wl_keyboard_destroy(keyboard_);
    keyboard_ = nullptr;
  }
  if (pointer && pointer_ == nullptr) {
    pointer_ = wl_seat_get_pointer(seat_);
    wl_pointer_add_listener(pointer_, &kPointerListener, this);
  } else if (!pointer && pointer_ != nullptr) {
    wl_pointer_destroy(pointer_);
    pointer_ = nullptr;
    entered_ = false;
  }
}

void Seat::keymap(std::uint32_t format, int fd, std::uint32_t size) {
  const FileDescriptor owned(fd);  // ours to close, whatever the keymap holds
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || xkb_ == nullptr) return;
  // The size is the compositor's word: mapping more than the file holds and reading it ends
  // in SIGBUS, so it is checked against the file itself first.
  struct stat file {};
  if (fstat(fd, &file) != 0) {
    log::fault("cannot read the compositor's keymap: %s", std::strerror(errno));
    return;
  }
  if (size == 0 || !S_ISREG(file.st_mode) || static_cast<std::uint64_t>(file.st_size) < size) {
    log::fault("ignored the compositor's keymap: it announces %" PRIu32
               " bytes and its file holds %lld",
               size, S_ISREG(file.st_mode) ? static_cast<long long>(file.st_size) : 0LL);
    return;
  }
  // The compositor's keymap text, NUL-terminated within `size`.
  void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (text == MAP_FAILED) return;
  xkb_keymap* keymap =
      xkb_keymap_new_from_buffer(xkb_, static_cast<const char*>(text), size - 1,
                                 XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(text, size);
  if (keymap != nullptr) {
    if (state_ != nullptr) xkb_state_unref(state_);
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    state_ = xkb_state_new(keymap_);
  }
}

void Seat::key(std::uint32_t key, std::uint32_t state) {
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED || !events_.keyPressed) return;
  // xkb keycodes are evdev codes plus 8.
  const xkb_keysym_t sym =
      state_ != nullptr ? xkb_state_key_get_one_sym(state_, key + 8) : fallbackKeysym(key);
  events_.keyPressed(sym);
}

void Seat::modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                     std::uint32_t group) {
  if (state_ != nullptr) xkb_state_update_mask(state_, depressed, latched, locked, 0, 0, group);
}

void Seat::enter(double x, double y) {
  enterX_ = x;
  enterY_ = y;
  entered_ = true;
}

void Seat::motion(double x, double y) {
  if (!entered_) enter(x, y);
  if (events_.pointerMoved) events_.pointerMoved(std::hypot(x - enterX_, y - enterY_));
}

void Seat::button(std::uint32_t state) {
  if (state == WL_POINTER_BUTTON_STATE_PRESSED && events_.buttonPressed) events_.buttonPressed();
}

void Seat::axis() {
  if (events_.buttonPressed) events_.buttonPressed();
}

}  // namespace quorvane::wayland
