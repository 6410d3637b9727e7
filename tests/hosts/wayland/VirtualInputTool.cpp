// A client that gives the compositor's seat a virtual keyboard and a virtual pointer and keeps
// them until killed. The headless sway has no input devices: with these on the seat, a client's
// keyboard and pointer exist before the test types (wtype) or moves the cursor (sway's `seat
// ... cursor` commands), so those arrive as presses and motion, not as keys already down when
// a new keyboard enters. Prints "ready" once both exist.
//   wayland_virtual_input [motion DX DY]
// With `motion`, it moves the pointer by (DX, DY) through a virtual pointer of its own and exits:
// a motion that reaches the client under the pointer even while a button is down, which sway's
// `cursor move` does not send until the button is released.
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace {

struct Globals {
  wl_seat* seat = nullptr;
  zwlr_virtual_pointer_manager_v1* pointers = nullptr;
  zwp_virtual_keyboard_manager_v1* keyboards = nullptr;
};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  auto bind = [&](const wl_interface* type) { return wl_registry_bind(registry, name, type, 1); };
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
    globals->seat = static_cast<wl_seat*>(bind(&wl_seat_interface));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
    globals->pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
        bind(&zwlr_virtual_pointer_manager_v1_interface));
  } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    globals->keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
        bind(&zwp_virtual_keyboard_manager_v1_interface));
  }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kListener = {global, globalRemove};

// The default keymap (evdev rules, us layout) in shared memory, as a keyboard hands it over.
int keymapFile(std::uint32_t* size) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (keymap == nullptr) return -1;
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  const std::size_t length = std::strlen(text) + 1;
  const int fd = memfd_create("keymap", MFD_CLOEXEC);
  const bool written = fd >= 0 && write(fd, text, length) == static_cast<ssize_t>(length);
  std::free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  if (!written) return -1;
  *size = static_cast<std::uint32_t>(length);
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  const bool motion = argc == 4 && std::strcmp(argv[1], "motion") == 0;
  if (argc != 1 && !motion) {
    std::fprintf(stderr, "usage: wayland_virtual_input [motion DX DY]\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "virtual input: cannot connect\n");
    return 1;
  }
  Globals globals;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, &globals);
  wl_display_roundtrip(display);
  if (globals.seat == nullptr || globals.pointers == nullptr || globals.keyboards == nullptr) {
    std::fprintf(stderr, "virtual input: the compositor has no seat or no virtual devices\n");
    return 1;
  }
  zwlr_virtual_pointer_v1* pointer =
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals.pointers, globals.seat);
  if (motion) {
    zwlr_virtual_pointer_v1_motion(pointer, 0, wl_fixed_from_double(std::atof(argv[2])),
                                   wl_fixed_from_double(std::atof(argv[3])));
    zwlr_virtual_pointer_v1_frame(pointer);
    const int sent = wl_display_roundtrip(display);
    // Everything goes before the display: a sanitizer build counts what is left as leaked.
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(globals.pointers);
    zwp_virtual_keyboard_manager_v1_destroy(globals.keyboards);
    wl_seat_destroy(globals.seat);
    wl_registry_destroy(registry);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return sent < 0 ? 1 : 0;
  }
  zwp_virtual_keyboard_v1* keyboard =
      zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.keyboards, globals.seat);
  std::uint32_t size = 0;
  const int keymap = keymapFile(&size);
  if (keymap < 0) {
    std::fprintf(stderr, "virtual input: no keymap\n");
    return 1;
  }
  zwp_virtual_keyboard_v1_keymap(keyboard, XKB_KEYMAP_FORMAT_TEXT_V1, keymap, size);
  close(keymap);
  if (wl_display_roundtrip(display) < 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  while (wl_display_dispatch(display) >= 0) {
  }
  return 0;
}
