// The X server a nested compositor runs in (Mutter's Xvfb): what its screen shows, and pointer
// input through XTest, which the compositor takes from its X window as it would a desktop's mouse.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/HostProcess.h"

namespace quorvane::testing {

// The root window's pixels on `display` (":N"), or none when it cannot be read.
std::optional<Picture> captureXScreen(const std::string& display);

// {"to", X, Y}: the pointer to that point of the screen; {"button", CODE}: a press and release of
// the evdev button CODE (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE); {"press", CODE} and {"release", CODE}
// one half of it, for a drag. True when the server took it.
bool xtestPointer(const std::string& display, const std::vector<std::string>& args);

}  // namespace quorvane::testing
