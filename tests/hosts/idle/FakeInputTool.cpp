// Moves KWin's pointer by a few pixels through org_kde_kwin_fake_input, as a user's mouse
// would, and exits once KWin has the request.
#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fake-input-client-protocol.h"

namespace {

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t) {
  if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
    *static_cast<org_kde_kwin_fake_input**>(data) = static_cast<org_kde_kwin_fake_input*>(
        wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 1));
  }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {global, globalRemove};

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 1;
  org_kde_kwin_fake_input* input = nullptr;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &input);
  wl_display_roundtrip(display);
  if (input == nullptr) {
    std::fprintf(stderr, "fake input: KWin offers no org_kde_kwin_fake_input\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(input, "quorvane-test", "idle test input");
  org_kde_kwin_fake_input_pointer_motion(input, wl_fixed_from_int(7), wl_fixed_from_int(5));
  const bool sent = wl_display_roundtrip(display) >= 0;
  // Freed before leaving, so that the sanitizer build's leak check stays quiet.
  wl_proxy_destroy(reinterpret_cast<wl_proxy*>(input));
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return sent ? 0 : 1;
}
