// Wayland: a power object per output, from wlroots' zwlr_output_power_manager_v1 (sway) or
// KWin's org_kde_kwin_dpms_manager, on a connection of its own whose events (outputs that come
// and go) are read in the main context. The compositor does not turn outputs on at input by
// itself: on() does.
#include <glib-unix.h>
#include <glib.h>
#include <wayland-client.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "dpms-client-protocol.h"
#include "hosts/idle/DisplayPower.h"
#include "hosts/idle/WaylandConnection.h"
#include "platform/Handle.h"
#include "wlr-output-power-management-unstable-v1-client-protocol.h"

namespace quorvane::idle {
namespace {

constexpr std::uint32_t kKdeDpmsOn = ORG_KDE_KWIN_DPMS_MODE_ON;
constexpr std::uint32_t kKdeDpmsOff = ORG_KDE_KWIN_DPMS_MODE_OFF;

struct Output {
  std::uint32_t name = 0;
  Handle<wl_output, wl_output_release> output;
  Handle<zwlr_output_power_v1, zwlr_output_power_v1_destroy> wlr;
  Handle<org_kde_kwin_dpms, org_kde_kwin_dpms_release> kde;
  bool kdeUnsupported = false;  // KWin's supported(0)
};

// Everything here runs on the private connection that open() makes, so open() must have succeeded
// before off() or on() is called. The registry callbacks fill outputs_ and the two managers,
// control() pairs each output with a power object, and set() sends the mode through whichever
// object the output holds.
class WaylandDisplayPower final : public DisplayPower {
 public:
  // The registry listener keeps this as its data pointer, so the object must not move afterwards;
  // the factory holds it on the heap.
  bool open(std::string* why) {
    if (!connectWayland(display_, registry_, &kRegistryListener, this, why)) return false;
    // One manager is enough. If both are offered, control() picks the wlroots one.
    if (!wlrManager_ && !kdeManager_) {
      *why =
          "the Wayland compositor offers no output power control "
          "(zwlr_output_power_manager_v1, org_kde_kwin_dpms_manager)";
      return false;
    }
    // Globals arrive in the compositor's order, so an output announced before its manager found no
    // manager in onGlobal and got no power object. This pass gives it one, and control() returns
    // at once for outputs that already have theirs.
    for (const std::unique_ptr<Output>& output : outputs_) control(*output);
    wl_display_flush(display_.get());
    watch_.start(display_.get());
    return true;
  }

  std::string name() const override {
    return wlrManager_ ? "zwlr_output_power_manager_v1 (Wayland)"
                       : "org_kde_kwin_dpms_manager (Wayland)";
  }

  void off() override { set(false); }
  void on() override { set(true); }

  // Refusal needs at least one output and every one of them beyond control. With two outputs, one
  // failed and one still holding its wlr object, the answer stays empty because off() still
  // reaches the second; with no outputs it is empty too.
  std::string refused() const override {
    const bool none =
        !outputs_.empty() &&
        std::all_of(outputs_.begin(), outputs_.end(), [](const std::unique_ptr<Output>& o) {
          return o->kdeUnsupported || (!o->wlr && !o->kde);
        });
    if (!none) return {};
    return kdeManager_ && !wlrManager_
               ? "the compositor has no DPMS on its outputs (org_kde_kwin_dpms.supported 0)"
               : "another client controls the outputs, or they are going "
                 "(zwlr_output_power_v1.failed)";
  }

 private:
  // The mode is remembered before it is sent, so that onGlobal can apply it to an output that
  // appears later. An output with neither object is skipped, and a failed wlr object is not asked
  // for again.
  void set(bool on) {
    off_ = !on;
    for (const std::unique_ptr<Output>& output : outputs_) {
      if (output->wlr) {
        zwlr_output_power_v1_set_mode(
            output->wlr.get(), on ? ZWLR_OUTPUT_POWER_V1_MODE_ON : ZWLR_OUTPUT_POWER_V1_MODE_OFF);
      } else if (output->kde) {
        org_kde_kwin_dpms_set(output->kde.get(), on ? kKdeDpmsOn : kKdeDpmsOff);
      }
    }
    wl_display_flush(display_.get());
  }

  void control(Output& output) {
    if (output.wlr || output.kde) return;
    if (wlrManager_) {
      // The listener's data is the Output itself, so its address must hold for as long as the
      // proxy lives. The vector stores unique_ptrs for this reason: growing or compacting it moves
      // the pointers, not the Outputs.
      output.wlr.reset(
          zwlr_output_power_manager_v1_get_output_power(wlrManager_.get(), output.output.get()));
      zwlr_output_power_v1_add_listener(output.wlr.get(), &kWlrListener, &output);
    } else if (kdeManager_) {
      output.kde.reset(org_kde_kwin_dpms_manager_get(kdeManager_.get(), output.output.get()));
      org_kde_kwin_dpms_add_listener(output.kde.get(), &kKdeListener, &output);
    }
  }

  static void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version) {
    auto* self = static_cast<WaylandDisplayPower*>(data);
    const std::string_view which(interface);
    // An output too old for the release request is passed over, because the handle's deleter sends
    // that request when the Output is freed.
    if (which == wl_output_interface.name && version >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
      auto output = std::make_unique<Output>();
      output->name = name;
      output->output.reset(static_cast<wl_output*>(
          wl_registry_bind(registry, name, &wl_output_interface, WL_OUTPUT_RELEASE_SINCE_VERSION)));
      // An output that comes while the displays are off goes off too.
      self->control(*output);
      if (self->off_) {
        if (output->wlr)
          zwlr_output_power_v1_set_mode(output->wlr.get(), ZWLR_OUTPUT_POWER_V1_MODE_OFF);
        if (output->kde) org_kde_kwin_dpms_set(output->kde.get(), kKdeDpmsOff);
      }
      self->outputs_.push_back(std::move(output));
    } else if (which == zwlr_output_power_manager_v1_interface.name) {
      self->wlrManager_.reset(static_cast<zwlr_output_power_manager_v1*>(
          wl_registry_bind(registry, name, &zwlr_output_power_manager_v1_interface, 1)));
    } else if (which == org_kde_kwin_dpms_manager_interface.name) {
      self->kdeManager_.reset(static_cast<org_kde_kwin_dpms_manager*>(
          wl_registry_bind(registry, name, &org_kde_kwin_dpms_manager_interface, 1)));
    }
  }

  static void onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    auto& outputs = static_cast<WaylandDisplayPower*>(data)->outputs_;
    // Erasing an Output also destroys its proxies, so no listener is left pointing at freed
    // memory. The name of a global that is not a stored output matches nothing here.
    outputs.erase(
        std::remove_if(outputs.begin(), outputs.end(),
                       [name](const std::unique_ptr<Output>& o) { return o->name == name; }),
        outputs.end());
  }

  // Empty but required: libwayland aborts the process when an event arrives for a null listener
  // entry. The same goes for onKdeMode and onKdeDone.
  static void onWlrMode(void*, zwlr_output_power_v1*, std::uint32_t) {}
  // Another client controls it, or it is going: the object is inert from now on.
  static void onWlrFailed(void* data, zwlr_output_power_v1*) {
    static_cast<Output*>(data)->wlr.reset();
  }
  static void onKdeSupported(void* data, org_kde_kwin_dpms*, std::uint32_t supported) {
    static_cast<Output*>(data)->kdeUnsupported = supported == 0;
  }
  static void onKdeMode(void*, org_kde_kwin_dpms*, std::uint32_t) {}
  static void onKdeDone(void*, org_kde_kwin_dpms*) {}

  static constexpr wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};
  static constexpr zwlr_output_power_v1_listener kWlrListener{onWlrMode, onWlrFailed};
  static constexpr org_kde_kwin_dpms_listener kKdeListener{onKdeSupported, onKdeMode, onKdeDone};

  // Freed in the reverse order: the watch first, then the proxies, the connection last (its
  // handle flushes their destruction before it closes).
  WaylandDisplayHandle display_;
  WaylandRegistryHandle registry_;
  Handle<zwlr_output_power_manager_v1, zwlr_output_power_manager_v1_destroy> wlrManager_;
  Handle<org_kde_kwin_dpms_manager, org_kde_kwin_dpms_manager_destroy> kdeManager_;
  std::vector<std::unique_ptr<Output>> outputs_;
  // True from off() until on(), and read when an output is plugged in.
  bool off_ = false;
  WaylandWatch watch_;
};

}  // namespace

std::unique_ptr<DisplayPower> openWaylandDisplayPower(std::string* why) {
  auto power = std::make_unique<WaylandDisplayPower>();
  // On failure open() has filled in why, and the half-built object frees its connection here.
  if (!power->open(why)) return nullptr;
  return power;
}

}  // namespace quorvane::idle
