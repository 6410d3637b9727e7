// GNOME's idle monitor, org.gnome.Mutter.IdleMonitor on the session bus: an idle watch fires
// once per idle period (WatchFired), a user-active watch once at the next input and is then
// gone, so it is added again at every idle.
#include <gio/gio.h>

#include "hosts/idle/Bus.h"
#include "hosts/idle/IdleSource.h"

namespace quorvane::idle {
namespace {

constexpr const char* kName = "org.gnome.Mutter.IdleMonitor";
constexpr const char* kPath = "/org/gnome/Mutter/IdleMonitor/Core";
constexpr const char* kInterface = "org.gnome.Mutter.IdleMonitor";
constexpr guint kGraceMs = 500;

class MutterIdle final : public IdleSource {
 public:
  explicit MutterIdle(GDBusConnection* bus) : bus_(bus), idleCall_(kName), activeCall_(kName) {}
  ~MutterIdle() override {
    if (grace_ != 0) g_source_remove(grace_);
    if (nameWatch_ != 0) g_bus_unwatch_name(nameWatch_);
    if (subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  }

  std::string name() const override { return std::string(kName) + " (GNOME, D-Bus)"; }

  // The idle watch is asked for without waiting: its id comes with the answer, an error then is
  // the source gone.
  bool start(std::uint32_t timeoutMs, IdleEvents& events, std::string*) override {
    events_ = &events;
    subscription_ = g_dbus_connection_signal_subscribe(bus_.get(), kName, kInterface, "WatchFired",
                                                       kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                       onWatchFired, this, nullptr);
    idleCall_.ask(bus_.get(), kName, kPath, kInterface, "AddIdleWatch",
                  g_variant_new("(t)", std::uint64_t{timeoutMs}), G_VARIANT_TYPE("(u)"),
                  [this](GVariant* reply, const std::string& error) {
                    if (reply == nullptr) return lose("AddIdleWatch", error);
                    g_variant_get(reply, "(u)", &idleWatch_);
                  });
    nameWatch_ = g_bus_watch_name_on_connection(bus_.get(), kName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                nullptr, onNameVanished, this, nullptr);
    return true;
  }

  // Shown on request, most often by a key: its release is not the user coming back, so input
  // counts from the end of a short grace on.
  void expectActivity() override {
    // A second request restarts the grace instead of leaving two timers.
    if (grace_ != 0) g_source_remove(grace_);
    grace_ = g_timeout_add(kGraceMs, onGraceOver, this);
  }

 private:
  void lose(const char* method, const std::string& error) {
    events_->vanished(std::string(kName) + "." + method + ": " + error);
  }

  // Asked without waiting: the answer names the watch, and a late one says so.
  void addActiveWatch() {
    if (activeWatch_ != 0 || activeCall_.asking()) return;
    activeCall_.ask(bus_.get(), kName, kPath, kInterface, "AddUserActiveWatch", nullptr,
                    G_VARIANT_TYPE("(u)"), [this](GVariant* reply, const std::string& error) {
                      if (reply == nullptr) return lose("AddUserActiveWatch", error);
                      g_variant_get(reply, "(u)", &activeWatch_);
                    });
  }

  static void onWatchFired(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* parameters, gpointer data) {
    auto* self = static_cast<MutterIdle*>(data);
    std::uint32_t id = 0;
    g_variant_get(parameters, "(u)", &id);
    if (id == self->idleWatch_) {
      // Added before the event goes out, because idle() may take a while asking inhibitors and
      // bringing up the saver, and input in that time must still fire.
      self->addActiveWatch();
      self->events_->idle();
    } else if (id != 0 && id == self->activeWatch_) {
      self->activeWatch_ = 0;  // fires once
      self->events_->active();
    }
  }

  static gboolean onGraceOver(gpointer data) {
    auto* self = static_cast<MutterIdle*>(data);
    // Returning G_SOURCE_REMOVE ends the timer, so its id is forgotten first and the destructor
    // does not remove it again.
    self->grace_ = 0;
    self->addActiveWatch();
    return G_SOURCE_REMOVE;
  }

  static void onNameVanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<MutterIdle*>(data)->events_->vanished(std::string(kName) + " left the session bus");
  }

  BusHandle bus_;
  IdleEvents* events_ = nullptr;
  guint subscription_ = 0;
  guint nameWatch_ = 0;
  guint grace_ = 0;
  std::uint32_t idleWatch_ = 0;
  std::uint32_t activeWatch_ = 0;
  BusCall idleCall_;
  BusCall activeCall_;
};

}  // namespace

std::unique_ptr<IdleSource> openMutterIdle(BusHandle bus) {
  return std::make_unique<MutterIdle>(bus.release());
}

}  // namespace quorvane::idle
