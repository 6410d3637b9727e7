/*
 * Merges several sources that may hold idle back into one answer, inhibitedBy(), and one event,
 * released_. For GNOME and logind, a signal or the arrival of the name leads to Peer::ask(), its
 * reply to changed(), and the state stored there is what holding() reads later. GLib's callbacks
 * carry a bare Peer pointer, so a Peer must stay at its address until its destructor has undone
 * them.
 */
#include "hosts/idle/Inhibitors.h"

#include <cstring>

namespace quorvane::idle {
namespace {

constexpr std::uint32_t kGnomeInhibitIdle = 8;
constexpr const char* kGnome = "org.gnome.SessionManager";
constexpr const char* kGnomePath = "/org/gnome/SessionManager";
constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

// Whether logind's BlockInhibited, a colon-separated list ("sleep:idle:handle-lid-switch"),
// holds idle.
bool blocksIdle(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) return false;
  bool idle = false;
  gchar** whats = g_strsplit(g_variant_get_string(value, nullptr), ":", -1);
  // Whole entries are compared: "sleep:idle" splits into "sleep" and "idle" and matches, "sleep"
  // alone does not. An empty list splits into no entries and gives false.
  for (gchar** what = whats; *what != nullptr; ++what)
    idle = idle || std::strcmp(*what, "idle") == 0;
  g_strfreev(whats);
  return idle;
}

}  // namespace

Inhibitors::Peer::Peer(Inhibitors& owner, GDBusConnection* bus, const char* name,
                       const char* signalPath, const char* signalInterface, const char* signal,
                       const char* peerName)
    : owner(owner), bus(bus), name(name), call(peerName, [this] {
        return std::string("its inhibit stays ") + (inhibited ? "held" : "free");
      }) {
  settleLimit = g_timeout_add_seconds(
      5,
      [](gpointer data) {
        auto* self = static_cast<Peer*>(data);
        // Returning G_SOURCE_REMOVE ends this source, so its id is given up before changed()
        // resets settleLimit.
        self->settleLimit.release();
        // With no answer so far `inhibited` is still false, so this settles the peer as free and
        // runs released_.
        self->owner.changed(*self, self->inhibited);
        return G_SOURCE_REMOVE;
      },
      this);
  // Any of its signals on that path may mean a change: each is answered by asking again.
  subscription = g_dbus_connection_signal_subscribe(
      bus, name, signalInterface, signal, signalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         gpointer data) { static_cast<Peer*>(data)->ask(); },
      this, nullptr);
  // GLib calls one of these two handlers soon after the watch is set, so an absent name settles
  // the peer at once instead of after the 5 s.
  watch = g_bus_watch_name_on_connection(
      bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
        auto* self = static_cast<Peer*>(data);
        self->present = true;
        self->ask();
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Peer*>(data);
        // Cleared before changed(), so that an answer still on its way is dropped in ask() and
        // cannot bring the inhibit back.
        self->present = false;
        self->owner.changed(*self, false);
      },
      this, nullptr);
}

Inhibitors::Peer::~Peer() {
  g_bus_unwatch_name(watch);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
}

void Inhibitors::Peer::ask() {
  if (!present) return;
  auto answer = [this](GVariant* reply, const std::string&) {
    if (!present) return;
    // A failed call keeps the last known state but still counts as a word from the peer: it
    // settles it.
    if (reply == nullptr) return owner.changed(*this, inhibited);
    bool now = false;
    if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
      // GVariant's "b" writes a gboolean, which is wider than bool, so it cannot be read straight
      // into `now`.
      gboolean held = FALSE;
      g_variant_get(reply, "(b)", &held);
      now = held != FALSE;
    } else {
      now = blocksIdle(reply);
    }
    owner.changed(*this, now);
  };
  if (std::strcmp(name, kGnome) == 0) {
    call.ask(bus, kGnome, kGnomePath, kGnome, "IsInhibited",
             g_variant_new("(u)", kGnomeInhibitIdle), G_VARIANT_TYPE("(b)"), answer);
  } else {
    call.get(bus, kLogind, kLogindPath, kLogindManager, "BlockInhibited", answer);
  }
}

// Without a bus the sources that need it stay null, which is why the other methods test each
// pointer before using it.
Inhibitors::Inhibitors(std::function<void()> released)
    : released_(std::move(released)), session_(sessionBus(nullptr)), system_(systemBus()) {
  if (session_) {
    service_ = std::make_unique<ScreenSaverService>(session_.get(), released_);
    gnome_ = std::make_unique<Peer>(*this, session_.get(), kGnome, kGnomePath, kGnome, nullptr,
                                    "GNOME's session manager");
  }
  if (system_) {
    // logind says BlockInhibited changed with PropertiesChanged on its manager.
    logind_ =
        std::make_unique<Peer>(*this, system_.get(), kLogind, kLogindPath,
                               "org.freedesktop.DBus.Properties", "PropertiesChanged", "logind");
  }
  if (session_) foreign_ = std::make_unique<ForeignInhibits>(session_.get(), released_);
  // Not in a Wayland session, where asking could start an Xwayland that no one needs.
  if (g_getenv("WAYLAND_DISPLAY") == nullptr) x11_ = X11SaverSuspend::open();
}

// Members go in reverse order of declaration: the peers, which hold bare bus pointers, are
// destroyed before session_ and system_.
Inhibitors::~Inhibitors() = default;

void Inhibitors::changed(Peer& peer, bool inhibited) {
  // An unsettled peer counts as held, since holding() reports it as such. So a first answer of
  // "free" runs released_, and a second "free" does not. The new state is stored before released_
  // runs, so a callback that calls inhibitedBy() sees it.
  const bool held = !peer.settled || peer.inhibited;
  peer.settled = true;
  peer.settleLimit.reset();
  peer.inhibited = inhibited;
  if (held && !inhibited && released_) released_();
}

std::string Inhibitors::holding(const Peer* peer, const char* who) {
  if (peer == nullptr) return {};
  if (!peer->settled) return std::string(who) + ", not answered yet";
  return peer->inhibited ? who : std::string();
}

void Inhibitors::saverActive(bool active) {
  if (service_) service_->setActive(active);
}

void Inhibitors::onUserActivity(std::function<void()> callback) {
  if (service_) service_->onUserActivity(std::move(callback));
}

// The first source that names someone gives the answer; the peers are reached when none before
// them does, and GNOME is named before logind when both hold.
std::string Inhibitors::inhibitedBy() {
  if (service_) {
    const std::string who = service_->inhibitor();
    if (!who.empty()) return "org.freedesktop.ScreenSaver inhibit by " + who;
  }
  if (foreign_) {
    const std::string who = foreign_->inhibitor();
    if (!who.empty()) return "org.freedesktop.ScreenSaver inhibit by " + who;
  }
  if (x11_) {
    std::string who = x11_->inhibitedBy();
    if (!who.empty()) return who;
  }
  // Asked again for the next question (a signal may have been missed); this one takes what is
  // known.
  if (gnome_) gnome_->ask();
  if (logind_) logind_->ask();
  if (std::string who = holding(gnome_.get(), "GNOME's session manager"); !who.empty()) return who;
  return holding(logind_.get(), "a logind idle lock");
}

}  // namespace quorvane::idle
