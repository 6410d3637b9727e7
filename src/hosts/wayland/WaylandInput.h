// The keyboard and pointer of one wl_seat, turned into the few events the host acts on. Keys are
// looked up in the seat's keymap (xkbcommon), so "q" is the key that types q on any layout.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <functional>

struct wl_seat;
struct wl_keyboard;
struct wl_pointer;

namespace quorvane::wayland {

struct InputEvents {
  std::function<void(xkb_keysym_t)> keyPressed;
  std::function<void()> buttonPressed;  // a button, or a turn of the wheel
  // How far (in surface coordinates) the pointer now is from where it entered the surface.
  std::function<void(double)> pointerMoved;
};

class Seat {
 public:
  // Takes ownership of `seat`; `events` must outlive it.
  Seat(wl_seat* seat, std::uint32_t globalName, const InputEvents& events);
  ~Seat();
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;

  std::uint32_t globalName() const { return globalName_; }

  // Listener entry points (they are called from C callbacks).
  void capabilities(std::uint32_t caps);
  void keymap(std::uint32_t format, int fd, std::uint32_t size);
  void key(std::uint32_t key, std::uint32_t state);
  void modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                 std::uint32_t group);
  void enter(double x, double y);
  void motion(double x, double y);
  void button(std::uint32_t state);
  void axis();

 private:
  wl_seat* seat_;
  std::uint32_t globalName_;
  const InputEvents& events_;
  wl_keyboard* keyboard_ = nullptr;
  wl_pointer* pointer_ = nullptr;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  double enterX_ = 0, enterY_ = 0;
  bool entered_ = false;
};

}  // namespace quorvane::wayland
