#include "hosts/idle/Bus.h"

#include "platform/Log.h"

namespace quorvane::idle {
namespace {

// How long a peer may take to answer before it is said in a line.
constexpr guint kAnswerLimitSeconds = 5;

// A bus that does not answer (a stopped dbus-daemon accepts the connection and then says
// nothing) is waited for this long, once per process.
constexpr guint kConnectLimitSeconds = 5;

struct Connecting {
  GDBusConnection* bus = nullptr;
  GError* error = nullptr;
  bool done = false;
};

// Whether a bus did not answer in time, by type: it is not asked again, so the line and the
// wait come once however many parts want it.
bool& unanswered(GBusType type) {
  static bool session = false;
  static bool system = false;
  return type == G_BUS_TYPE_SYSTEM ? system : session;
}

// Where the answer lands, by type; it outlives a connect given up on, whose answer may come.
Connecting& answer(GBusType type) {
  static Connecting session;
  static Connecting system;
  return type == G_BUS_TYPE_SYSTEM ? system : session;
}

BusHandle connect(GBusType type, std::string* why) {
  const char* what = type == G_BUS_TYPE_SYSTEM ? "system" : "session";
  if (unanswered(type)) {
    if (why != nullptr) *why = std::string("the ") + what + " bus does not answer";
    return nullptr;
  }
  // GLib connects in a thread of its own; this one waits on a context of its own, which runs
  // nothing else, for the answer or the time limit.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  Connecting* connecting = &answer(type);
  *connecting = Connecting{};
  Handle<GCancellable, g_object_unref> cancel(g_cancellable_new());
  g_bus_get(
      type, cancel.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<Connecting*>(data);
        state->bus = g_bus_get_finish(result, &state->error);
        state->done = true;
      },
      connecting);
  bool late = false;
  GSource* timer = g_timeout_source_new(kConnectLimitSeconds * 1000);
  g_source_set_callback(
      timer,
      [](gpointer data) {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &late, nullptr);
  g_source_attach(timer, context);
  while (!connecting->done && !late) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  if (!connecting->done) {
    // Its answer, if one ever comes, is left to the context no one runs.
    g_cancellable_cancel(cancel.get());
    unanswered(type) = true;
    log::warning("idle: the %s bus did not answer within %u s; going on without it", what,
                 kConnectLimitSeconds);
    if (why != nullptr) *why = std::string("the ") + what + " bus does not answer";
    return nullptr;
  }
  GDBusConnection* bus = connecting->bus;
  if (bus == nullptr) {
    if (why != nullptr) *why = connecting->error->message;
    g_error_free(connecting->error);
  }
  if (bus == nullptr) return nullptr;
  // A bus that goes away is reported by the name watches, not by ending the process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return BusHandle(bus);
}

}  // namespace

BusHandle sessionBus(std::string* why) {
  // Without an address or the user's bus socket GLib would launch a bus of its own through X11
  // (dbus-launch): a bus with no one else on it is no session bus.
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  const std::string socket = runtime != nullptr ? std::string(runtime) + "/bus" : std::string();
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr &&
      (socket.empty() || !g_file_test(socket.c_str(), G_FILE_TEST_EXISTS))) {
    if (why != nullptr) *why = "no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
    return nullptr;
  }
  std::string reason;
  BusHandle bus = connect(G_BUS_TYPE_SESSION, &reason);
  if (!bus && why != nullptr) *why = "no session bus (" + reason + ")";
  return bus;
}

BusHandle systemBus() {
  return connect(G_BUS_TYPE_SYSTEM, nullptr);
}

bool finishCall(GObject* bus, GAsyncResult* result, GVariant** reply, std::string* why) {
  GError* error = nullptr;
  *reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (*reply != nullptr) return true;
  const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  *why = error->message;
  g_error_free(error);
  return !cancelled;
}

bool hasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

struct BusCall::Question {
  Handle<GDBusConnection, g_object_unref> bus;
  std::string name, path, interface, method, what;
  Handle<GVariant, g_variant_unref> args;
  Handle<GVariantType, g_variant_type_free> reply;
  Answer answer;
};

BusCall::BusCall(std::string peer, std::function<std::string()> stands)
    : peer_(std::move(peer)), stands_(std::move(stands)) {}

BusCall::~BusCall() {
  // The answer, when it comes, finds the call cancelled and touches nothing of ours.
  g_cancellable_cancel(asking_.get());
}

void BusCall::ask(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                  const char* method, GVariant* args, const GVariantType* reply, Answer answer,
                  std::string what) {
  auto question = std::make_unique<Question>();
  question->bus.reset(G_DBUS_CONNECTION(g_object_ref(bus)));
  question->name = name;
  question->path = path;
  question->interface = interface;
  question->method = method;
  question->what = what.empty() ? method : std::move(what);
  if (args != nullptr) question->args.reset(g_variant_ref_sink(args));
  if (reply != nullptr) question->reply.reset(g_variant_type_copy(reply));
  question->answer = std::move(answer);
  if (asking_) {
    next_ = std::move(question);
    return;
  }
  send(std::move(question));
}

void BusCall::get(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                  const char* property, Answer answer, std::string what) {
  ask(
      bus, name, path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
      [answer = std::move(answer)](GVariant* reply, const std::string& error) {
        if (reply == nullptr) return answer(nullptr, error);
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        answer(value, error);
        g_variant_unref(value);
      },
      what.empty() ? std::string(property) : std::move(what));
}

void BusCall::send(std::unique_ptr<Question> question) {
  current_ = std::move(question);
  asking_.reset(g_cancellable_new());
  // No time limit on the call itself: the late line comes from the timer, the answer when it
  // comes.
  g_dbus_connection_call(current_->bus.get(), current_->name.c_str(), current_->path.c_str(),
                         current_->interface.c_str(), current_->method.c_str(),
                         current_->args.get(), current_->reply.get(),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, asking_.get(), onReply, this);
  lateTimer_ = g_timeout_add_seconds(kAnswerLimitSeconds, onLate, this);
}

void BusCall::onReply(GObject* bus, GAsyncResult* result, gpointer data) {
  GVariant* reply = nullptr;
  std::string error;
  if (!finishCall(bus, result, &reply, &error)) return;
  auto* self = static_cast<BusCall*>(data);
  self->lateTimer_.reset();
  self->asking_.reset();
  self->toldLate_ = false;
  const std::unique_ptr<Question> answered = std::move(self->current_);
  // The next question goes first: the answer may ask again, or end the asker.
  if (self->next_) self->send(std::move(self->next_));
  answered->answer(reply, error);
  if (reply != nullptr) g_variant_unref(reply);
}

gboolean BusCall::onLate(gpointer data) {
  auto* self = static_cast<BusCall*>(data);
  self->lateTimer_.release();
  if (!self->toldLate_) {
    log::warning("idle: %s has not answered %s within %u s; %s", self->peer_.c_str(),
                 self->current_->what.c_str(), kAnswerLimitSeconds,
                 self->stands_ ? self->stands_().c_str() : "still waiting");
  }
  self->toldLate_ = true;
  return G_SOURCE_REMOVE;
}

}  // namespace quorvane::idle
