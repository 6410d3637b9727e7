// GNOME's control (org.gnome.Mutter.DisplayConfig's PowerSaveMode, 0 on and 3 off, set without
// waiting for the reply; -1 where Mutter's monitors have none) and the choice among the
// session's controls.
#include "hosts/idle/DisplayPower.h"

#include <gio/gio.h>

#include "hosts/idle/Bus.h"

namespace quorvane::idle {
namespace {

constexpr const char* kName = "org.gnome.Mutter.DisplayConfig";
constexpr const char* kPath = "/org/gnome/Mutter/DisplayConfig";
constexpr int kPowerOn = 0;
constexpr int kPowerOff = 3;
constexpr int kPowerUnsupported = -1;

class MutterDisplayPower final : public DisplayPower {
 public:
  explicit MutterDisplayPower(BusHandle bus) : bus_(std::move(bus)), query_(kName) {
    // Asked once, without waiting: the answer comes long before the saver has shown a while.
    query_.get(bus_.get(), kName, kPath, kName, "PowerSaveMode",
               [this](GVariant* mode, const std::string&) {
                 unsupported_ = mode != nullptr &&
                                g_variant_is_of_type(mode, G_VARIANT_TYPE_INT32) &&
                                g_variant_get_int32(mode) == kPowerUnsupported;
               });
  }
  std::string name() const override { return std::string(kName) + " (GNOME, D-Bus)"; }
  void off() override { set(kPowerOff); }
  void on() override { set(kPowerOn); }
  std::string refused() const override {
    return unsupported_ ? "Mutter's monitors have no power saving (PowerSaveMode -1)"
                        : std::string();
  }

 private:
  void set(int mode) {
    g_dbus_connection_call(
        bus_.get(), kName, kPath, "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", kName, "PowerSaveMode", g_variant_new_int32(mode)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  BusHandle bus_;
  BusCall query_;
  bool unsupported_ = false;
};

}  // namespace

std::unique_ptr<DisplayPower> openMutterDisplayPower(BusHandle bus) {
  return std::make_unique<MutterDisplayPower>(std::move(bus));
}

std::unique_ptr<DisplayPowerChoice> chooseDisplayPower(DisplayPowerChoice::Chosen chosen) {
  return std::make_unique<DisplayPowerChoice>(openWaylandDisplayPower, kName,
                                              openMutterDisplayPower, openX11DisplayPower,
                                              std::move(chosen));
}

}  // namespace quorvane::idle
