// Input for KWin through org_kde_kwin_fake_input, which KWin offers to any client when
// started with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1:
//   kwin_fake_input key CODE | button CODE | press CODE | release CODE | motion DX DY | to X Y
//                   | hold
// a press and release of the evdev key or button, a press or a release of the button alone (a
// drag's ends), a relative pointer motion, or a motion to a point in global coordinates; then
// exits.
// `hold` keeps a fake device (and with it a pointer on the seat) until killed, so that clients
// have their pointer before an event comes; it prints "ready" once the device exists.
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake-input-client-protocol.h"

namespace {

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
    *static_cast<org_kde_kwin_fake_input**>(data) = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
  }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kListener = {global, globalRemove};

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 2 ? argv[1] : "";
  const bool hold = argc == 2 && std::string(argv[1]) == "hold";
  if (!(hold || what == "key" || what == "button" || what == "press" || what == "release" ||
        ((what == "motion" || what == "to") && argc > 3))) {
    std::fprintf(stderr,
                 "usage: kwin_fake_input key CODE | button CODE | press CODE | release CODE | "
                 "motion DX DY | to X Y | hold\n");
    return 2;
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "fake input: cannot connect\n");
    return 1;
  }
  org_kde_kwin_fake_input* input = nullptr;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, &input);
  wl_display_roundtrip(display);
  if (input == nullptr) {
    std::fprintf(stderr, "fake input: the compositor offers no org_kde_kwin_fake_input v4\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(input, "Quorvane tests", "input for the saver");
  if (hold) {
    if (wl_display_roundtrip(display) < 0) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
  }
  const auto code = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 0));
  if (what == "key") {
    org_kde_kwin_fake_input_keyboard_key(input, code, 1);
    org_kde_kwin_fake_input_keyboard_key(input, code, 0);
  } else if (what == "button" || what == "press" || what == "release") {
    if (what != "release") org_kde_kwin_fake_input_button(input, code, 1);
    if (what != "press") org_kde_kwin_fake_input_button(input, code, 0);
  } else if (what == "to") {
    org_kde_kwin_fake_input_pointer_motion_absolute(input, wl_fixed_from_double(std::atof(argv[2])),
                                                    wl_fixed_from_double(std::atof(argv[3])));
  } else {
    org_kde_kwin_fake_input_pointer_motion(input, wl_fixed_from_double(std::atof(argv[2])),
                                           wl_fixed_from_double(std::atof(argv[3])));
  }
  const int sent = wl_display_roundtrip(display);
  org_kde_kwin_fake_input_destroy(input);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return sent < 0 ? 1 : 0;
}
