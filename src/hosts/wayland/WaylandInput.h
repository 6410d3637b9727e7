// The keyboard and pointer of one wl_seat, turned into the few events the host acts on. Keys are
// looked up in the seat's keymap (xkbcommon), so "q" is the key that types q on any layout.
#pragma once

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <functional>

#include "hosts/wayland/WaylandHandles.h"
#include "platform/Handle.h"

namespace quorvane::wayland {

struct InputEvents {
  std::function<void(xkb_keysym_t)> keyPressed;
  std::function<void()> buttonPressed;  // a button, or a turn of the wheel
  // How far (in surface coordinates) the pointer now is from where it entered the surface.
  std::function<void(double)> pointerMoved;
  // The pointer is hidden over our surfaces (a saver's, a wallpaper's); a window keeps it.
  bool hidePointer = false;
};

class Seat {
 public:
  // Takes ownership of `seat`, bound at `version`; `events` must outlive it.
  Seat(wl_seat* seat, std::uint32_t globalName, std::uint32_t version, const InputEvents& events);
  ~Seat();
  Seat(const Seat&) = delete;
  Seat& operator=(const Seat&) = delete;

  std::uint32_t globalName() const { return globalName_; }
  // Whether its pointer has come onto a view, whose own rule then judges its motion.
  bool pointerIn() const { return pointer_ != nullptr && entered_; }

  // Listener entry points (they are called from C callbacks).
  void capabilities(std::uint32_t caps);
  void keymap(std::uint32_t format, int fd, std::uint32_t size);
  void key(std::uint32_t key, std::uint32_t state);
  void modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked,
                 std::uint32_t group);
  void enter(std::uint32_t serial, double x, double y);
  void motion(double x, double y);
  void button(std::uint32_t state);
  void axis();

 private:
  std::uint32_t globalName_;
  const InputEvents& events_;
  // Freed in the reverse order: the devices, the seat, then the keymap's state, the keymap and
  // the xkb context.
  Handle<xkb_context, xkb_context_unref> xkb_;
  Handle<xkb_keymap, xkb_keymap_unref> keymap_;
  Handle<xkb_state, xkb_state_unref> state_;
  // The devices have the seat's version, and are released as it is.
  Released<wl_seat> seat_;
  Released<wl_pointer> pointer_;
  Released<wl_keyboard> keyboard_;
  double enterX_ = 0, enterY_ = 0;
  bool entered_ = false;
};

}  // namespace quorvane::wayland
