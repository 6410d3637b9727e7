// The choice among what a session offers, made as the idle sources and the display power are
// chosen: a Wayland protocol, then a GNOME service on the session bus, then X11. Whether GNOME's
// name has an owner is asked without waiting, so no bus holds the watcher up.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hosts/idle/Bus.h"

namespace quorvane::idle {

template <class Choice>
class SessionChoice {
 public:
  using Open = std::function<std::unique_ptr<Choice>(std::string* why)>;
  using OpenOnBus = std::function<std::unique_ptr<Choice>(BusHandle bus)>;
  // The one found, or none with what each lacked ("WAYLAND; GNOME; X11").
  using Chosen = std::function<void(std::unique_ptr<Choice>, const std::string& why)>;

  // `chosen` runs once: at once when Wayland's is there or there is no session bus, else from
  // the main context at the bus's answer (never, once this is gone).
  SessionChoice(Open wayland, const char* gnomeName, OpenOnBus gnome, Open x11, Chosen chosen)
      : gnomeName_(gnomeName),
        gnome_(std::move(gnome)),
        x11_(std::move(x11)),
        chosen_(std::move(chosen)),
        query_("the session bus") {
    if (std::unique_ptr<Choice> found = wayland(&whyNotWayland_)) {
      chosen_(std::move(found), {});
      return;
    }
    BusHandle bus = sessionBus(&whyNotGnome_);
    if (!bus) {
      chooseX11();
      return;
    }
    // The question holds the bus until its answer.
    query_.ask(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", gnomeName_.c_str()), G_VARIANT_TYPE("(b)"),
        [this, bus = bus.get()](GVariant* reply, const std::string& error) {
          gboolean owned = FALSE;
          if (reply != nullptr) g_variant_get(reply, "(b)", &owned);
          if (owned != FALSE) {
            return chosen_(gnome_(BusHandle(G_DBUS_CONNECTION(g_object_ref(bus)))), {});
          }
          whyNotGnome_ = reply != nullptr ? "no " + gnomeName_ + " on the session bus"
                                          : "the session bus: " + error;
          chooseX11();
        },
        "NameHasOwner(" + gnomeName_ + ")");
  }
  SessionChoice(const SessionChoice&) = delete;
  SessionChoice& operator=(const SessionChoice&) = delete;

 private:
  void chooseX11() {
    std::string whyNotX11;
    std::unique_ptr<Choice> found = x11_(&whyNotX11);
    const std::string why =
        found ? std::string() : whyNotWayland_ + "; " + whyNotGnome_ + "; " + whyNotX11;
    chosen_(std::move(found), why);
  }

  std::string gnomeName_;
  OpenOnBus gnome_;
  Open x11_;
  Chosen chosen_;
  std::string whyNotWayland_, whyNotGnome_;
  BusCall query_;
};

}  // namespace quorvane::idle
