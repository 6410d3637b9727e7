// GNOME's control (org.gnome.Mutter.DisplayConfig's PowerSaveMode, 0 on and 3 off, set without
// waiting for the reply) and the choice among the session's controls.
#include "hosts/idle/DisplayPower.h"

#include <gio/gio.h>

#include "hosts/idle/Bus.h"

namespace quorvane::idle {
namespace {

constexpr const char* kName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kPath = "/org/gnome/Mutter/DisplayConfig";
constexpr int kPowerOn = 0;
constexpr int kPowerOff = 3;

class MutterDisplayPower final : public DisplayPower {
 public:
  explicit MutterDisplayPower(BusHandle bus) : bus_(std::move(bus)) {}
  std::string name() const override { return std::string(kName) + " (GNOME, D-Bus)"; }
  void off() override { set(kPowerOff); }
  void on() override { set(kPowerOn); }

 private:
  void set(int mode) {
    g_dbus_connection_call(
        bus_.get(), kName, kPath, "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", kName, "PowerSaveMode", g_variant_new_int32(mode)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  BusHandle bus_;
};

}  // namespace

std::unique_ptr<DisplayPower> openMutterDisplayPower(std::string* why) {
  BusHandle bus = sessionBusWith(kName, why);
  if (!bus) return nullptr;
  return std::make_unique<MutterDisplayPower>(std::move(bus));
}

std::unique_ptr<DisplayPower> chooseDisplayPower(std::string* why) {
  std::string wayland, gnome, x11;
  if (auto power = openWaylandDisplayPower(&wayland)) return power;
  if (auto power = openMutterDisplayPower(&gnome)) return power;
  if (auto power = openX11DisplayPower(&x11)) return power;
  *why = wayland + "; " + gnome + "; " + x11;
  return nullptr;
}

}  // namespace quorvane::idle
