/*
 * Tracks the screen saver inhibits that applications send to another process owning
 * org.freedesktop.ScreenSaver, and calls released_ when the last one ends. A name watch on the
 * shared bus finds the owner, then a second connection is opened and turned into a bus monitor.
 * Its worker thread queues messages in an Inbox, and an idle callback hands them to take() in the
 * main context. An Inhibit call waits in pending_ until the owner's reply supplies the cookie, and
 * only then counts in inhibits_. Any change of owner or failure goes through stopWatching(), which
 * clears all of this.
 */
#include "hosts/idle/ForeignInhibits.h"

#include <mutex>
#include <vector>

#include "platform/Log.h"

namespace quorvane::idle {
namespace {

constexpr const char* kName = "org.freedesktop.ScreenSaver";
constexpr const char* kInterface = "org.freedesktop.ScreenSaver";
constexpr int kCallTimeoutMs = 2000;
// Calls whose reply never comes (the owner hung) are forgotten past this many.
constexpr std::size_t kMaxPending = 256;

}  // namespace

// What the monitor connection's worker thread hands to the main context: the messages seen, and
// the watcher they are for while it lives.
struct ForeignInhibits::Inbox {
  // Guards messages and scheduled, the two fields that both threads write.
  std::mutex mutex;
  std::vector<GDBusMessage*> messages;
  // True while an idle source is due to empty the queue, so a burst of messages shares one source.
  bool scheduled = false;
  // Read by the worker thread without the lock, so it must be set before the filter is installed
  // and left alone afterwards.
  std::string self;                  // the monitor's unique name: replies to its own calls
  ForeignInhibits* owner = nullptr;  // main thread only

  // Messages still queued when the last reference goes were never delivered, and their references
  // are dropped here.
  ~Inbox() {
    for (GDBusMessage* message : messages) g_object_unref(message);
  }
};

namespace {

using InboxRef = std::shared_ptr<ForeignInhibits::Inbox>;

gboolean deliver(gpointer data) {
  ForeignInhibits::Inbox& inbox = **static_cast<InboxRef*>(data);
  std::vector<GDBusMessage*> messages;
  {
    // The queue is swapped out so that the worker thread is not held up while messages are
    // handled. Clearing scheduled under the same lock means a message queued right after it starts
    // a new source instead of being stranded.
    std::lock_guard<std::mutex> lock(inbox.mutex);
    messages.swap(inbox.messages);
    inbox.scheduled = false;
  }
  for (GDBusMessage* message : messages) {
    // A null owner means the watch has ended; what is left is only unreferenced.
    if (inbox.owner != nullptr) inbox.owner->take(message);
    g_object_unref(message);
  }
  return G_SOURCE_REMOVE;
}

void freeInboxRef(gpointer data) {
  delete static_cast<InboxRef*>(data);
}

// Runs in GDBus's worker thread. Every message the monitor sees is taken here, so that GDBus
// never answers a call meant for someone else (a monitor that sends anything is cut off).
GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  const InboxRef& inbox = *static_cast<InboxRef*>(data);
  // Outgoing messages and those addressed to the monitor itself pass through to GDBus. Without
  // this the reply to BecomeMonitor would never reach onMonitoring.
  if (!incoming || g_strcmp0(g_dbus_message_get_destination(message), inbox->self.c_str()) == 0)
    return message;
  std::lock_guard<std::mutex> lock(inbox->mutex);
  // The filter owns the message it is given, so the queue takes over that reference and the null
  // return below tells GDBus it was consumed.
  inbox->messages.push_back(message);
  if (!inbox->scheduled) {
    inbox->scheduled = true;
    GSource* source = g_idle_source_new();
    // The source carries its own reference to the Inbox, which therefore outlives a stopWatching()
    // that runs before the source does.
    g_source_set_callback(source, deliver, new InboxRef(inbox), freeInboxRef);
    g_source_attach(source, nullptr);
    g_source_unref(source);
  }
  return nullptr;
}

}  // namespace

ForeignInhibits::ForeignInhibits(GDBusConnection* bus, std::function<void()> released)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), released_(std::move(released)) {
  ownerWatch_ = g_bus_watch_name_on_connection(bus, kName, G_BUS_NAME_WATCHER_FLAGS_NONE, onOwner,
                                               onNoOwner, this, nullptr);
}

ForeignInhibits::~ForeignInhibits() {
  g_bus_unwatch_name(ownerWatch_);
  // stopWatching() drops every inhibit, which would otherwise call released_ in the middle of
  // destruction.
  released_ = nullptr;
  stopWatching();
}

std::string ForeignInhibits::inhibitor() const {
  if (inhibits_.empty()) return {};
  const Inhibit& first = inhibits_.begin()->second;
  return first.application + " (" + first.reason + "), sent to " + owner_;
}

void ForeignInhibits::onOwner(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  auto* self = static_cast<ForeignInhibits*>(data);
  if (self->owner_ == owner) return;
  // The old owner's state goes first, even when this process is the new owner. If inhibits were
  // held, released_ is called here.
  self->stopWatching();
  // Where this process serves the name its inhibits come to it directly.
  if (g_strcmp0(owner, g_dbus_connection_get_unique_name(self->bus_.get())) == 0) return;
  self->watchOwner(owner);
}

void ForeignInhibits::onNoOwner(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<ForeignInhibits*>(data)->stopWatching();
}

// Each step answers in the main context, so that a bus slow to answer holds nothing else up;
// a step cancelled on the way (the owner changed, or this ended) touches nothing.
void ForeignInhibits::watchOwner(const std::string& owner) {
  owner_ = owner;
  // Each attempt has its own cancellable, so stopping one cannot cancel the next.
  cancel_.reset(g_cancellable_new());
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    cannotWatch(error->message);
    g_error_free(error);
    return;
  }
  // A connection apart from bus_ is needed because a monitor may no longer send, while bus_ must
  // still make calls and watch names.
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, cancel_.get(), onConnected, this);
  g_free(address);
}

void ForeignInhibits::onConnected(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusConnection* monitor = g_dbus_connection_new_for_address_finish(result, &error);
  if (monitor == nullptr) {
    // After a cancellation the object behind data may be gone, so data is used only for other
    // errors.
    if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
      static_cast<ForeignInhibits*>(data)->cannotWatch(error->message);
    g_error_free(error);
    return;
  }
  auto* self = static_cast<ForeignInhibits*>(data);
  g_dbus_connection_set_exit_on_close(monitor, FALSE);
  self->monitor_.reset(monitor);
  self->inbox_ = std::make_shared<Inbox>();
  self->inbox_->self = g_dbus_connection_get_unique_name(monitor);
  self->inbox_->owner = self;
  self->filter_ =
      g_dbus_connection_add_filter(monitor, filter, new InboxRef(self->inbox_), freeInboxRef);

  // Replies are narrowed to the owner's: with owner_ ":1.42" the third rule reads
  // type='method_return',sender=':1.42'. Calls are not narrowed by destination, so called() has to
  // sort those out.
  const std::string fromOwner = "',sender='" + self->owner_ + "'";
  const std::string rules[] = {
      std::string("type='method_call',interface='") + kInterface + "',member='Inhibit'",
      std::string("type='method_call',interface='") + kInterface + "',member='UnInhibit'",
      "type='method_return" + fromOwner, "type='error" + fromOwner};
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const std::string& rule : rules) g_variant_builder_add(&builder, "s", rule.c_str());
  g_dbus_connection_call(monitor, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                         g_variant_new("(asu)", &builder, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kCallTimeoutMs, self->cancel_.get(), onMonitoring, self);
}

void ForeignInhibits::onMonitoring(GObject* source, GAsyncResult* result, gpointer data) {
  GVariant* reply = nullptr;
  std::string why;
  if (!finishCall(source, result, &reply, &why)) return;
  auto* self = static_cast<ForeignInhibits*>(data);
  if (reply == nullptr) {
    self->cannotWatch(why);
    return;
  }
  g_variant_unref(reply);
  self->monitoring_ = true;
  NSLog("idle: %s belongs to %s; the inhibits sent there are watched", kName, self->owner_.c_str());
}

void ForeignInhibits::cannotWatch(const std::string& why) {
  // Logged before stopWatching(), which empties owner_.
  NSLog("idle: cannot watch the inhibits sent to %s: %s", owner_.c_str(), why.c_str());
  stopWatching();
}

void ForeignInhibits::stopWatching() {
  if (cancel_) g_cancellable_cancel(cancel_.get());
  cancel_.reset();
  // A delivery already scheduled still runs, but finds no owner and discards its messages.
  if (inbox_) inbox_->owner = nullptr;
  inbox_.reset();
  if (monitor_) {
    g_dbus_connection_remove_filter(monitor_.get(), filter_);
    g_dbus_connection_close(monitor_.get(), nullptr, nullptr, nullptr);
    monitor_.reset();
  }
  filter_ = 0;
  monitoring_ = false;
  owner_.clear();
  pending_.clear();
  // A new owner knows nothing of the old one's cookies.
  dropWhere([](std::uint32_t, const Inhibit&) { return true; });
}

void ForeignInhibits::take(GDBusMessage* message) {
  switch (g_dbus_message_get_message_type(message)) {
    case G_DBUS_MESSAGE_TYPE_METHOD_CALL:
      called(message);
      break;
    case G_DBUS_MESSAGE_TYPE_METHOD_RETURN:
    case G_DBUS_MESSAGE_TYPE_ERROR:
      replied(message);
      break;
    default:
      break;
  }
}

void ForeignInhibits::called(GDBusMessage* message) {
  const char* destination = g_dbus_message_get_destination(message);
  const char* sender = g_dbus_message_get_sender(message);
  // Only what goes to the owner: the interface's name alone is anyone's to serve.
  if (sender == nullptr || (g_strcmp0(destination, kName) != 0 && owner_ != destination)) return;
  GVariant* body = g_dbus_message_get_body(message);
  const char* member = g_dbus_message_get_member(message);
  if (g_strcmp0(member, "Inhibit") == 0 && body != nullptr &&
      g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
    const gchar* application = nullptr;
    const gchar* reason = nullptr;
    g_variant_get(body, "(&s&s)", &application, &reason);
    // Makes room for the new call, so pending_ never grows beyond kMaxPending entries.
    if (pending_.size() >= kMaxPending) pending_.erase(pending_.begin());
    // A serial is unique only within one sender, so the key needs both. A call from ":1.7" with
    // serial 12 is matched by the reply sent to ":1.7" with reply serial 12.
    pending_[{sender, g_dbus_message_get_serial(message)}] = {application, reason};
  } else if (g_strcmp0(member, "UnInhibit") == 0 && body != nullptr &&
             g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
    std::uint32_t cookie = 0;
    g_variant_get(body, "(u)", &cookie);
    const auto it = inhibits_.find(cookie);
    // The owner ends only its caller's own inhibit.
    if (it != inhibits_.end() && it->second.sender == sender) {
      dropWhere([cookie](std::uint32_t held, const Inhibit&) { return held == cookie; });
    }
  }
}

void ForeignInhibits::replied(GDBusMessage* message) {
  const char* destination = g_dbus_message_get_destination(message);
  if (destination == nullptr || owner_ != g_dbus_message_get_sender(message)) return;
  const auto it = pending_.find({destination, g_dbus_message_get_reply_serial(message)});
  if (it == pending_.end()) return;
  // Copied because the erase below destroys the entry. The entry goes whatever the reply holds, so
  // a call answered with an error leaves no inhibit.
  const Pending call = it->second;
  pending_.erase(it);
  GVariant* body = g_dbus_message_get_body(message);
  if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_RETURN ||
      body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) {
    return;
  }
  std::uint32_t cookie = 0;
  g_variant_get(body, "(u)", &cookie);
  inhibits_[cookie] = {destination, call.application, call.reason};
  NSLog("idle: %s inhibits through %s (%s)", call.application.c_str(), owner_.c_str(),
        call.reason.c_str());
  // One watch serves a caller however many inhibits it holds.
  if (callerWatches_.count(destination) == 0) {
    callerWatches_[destination] =
        g_bus_watch_name_on_connection(bus_.get(), destination, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       nullptr, onCallerVanished, this, nullptr);
  }
}

// A caller that leaves the bus without UnInhibit loses all its inhibits at once, and the same pass
// ends its watch.
void ForeignInhibits::onCallerVanished(GDBusConnection*, const gchar* name, gpointer data) {
  const std::string caller = name;
  static_cast<ForeignInhibits*>(data)->dropWhere(
      [&](std::uint32_t, const Inhibit& inhibit) { return inhibit.sender == caller; });
}

// Every removal from inhibits_ goes through here, which keeps callerWatches_ in step with it.
void ForeignInhibits::dropWhere(const std::function<bool(std::uint32_t, const Inhibit&)>& which) {
  bool dropped = false;
  for (auto it = inhibits_.begin(); it != inhibits_.end();) {
    if (which(it->first, it->second)) {
      it = inhibits_.erase(it);
      dropped = true;
    } else {
      ++it;
    }
  }
  // A caller's watch goes with its last inhibit.
  for (auto watch = callerWatches_.begin(); watch != callerWatches_.end();) {
    bool holds = false;
    for (const auto& [cookie, inhibit] : inhibits_) holds = holds || inhibit.sender == watch->first;
    if (holds) {
      ++watch;
    } else {
      g_bus_unwatch_name(watch->second);
      watch = callerWatches_.erase(watch);
    }
  }
  // Called last, when both maps are settled, and only if this pass removed something. Dropping one
  // of two inhibits stays silent, dropping the second reports, and a pass over an already empty
  // map does not.
  if (dropped && inhibits_.empty() && released_) released_();
}

}  // namespace quorvane::idle
