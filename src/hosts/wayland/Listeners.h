// Every event a listener has no use for goes to the one no-op, whatever its arguments:
//   const wl_seat_listener kSeatListener = {seatCapabilities, ignoreEvent};
#pragma once

namespace quorvane::wayland {

template <class... Args>
void ignoreEvent(void*, Args...) {}

}  // namespace quorvane::wayland
