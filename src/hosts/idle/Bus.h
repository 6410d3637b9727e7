// The D-Bus connections the idle mode uses, and the questions it asks of the bus itself.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>

#include "hosts/idle/SourceId.h"
#include "platform/Handle.h"

namespace quorvane::idle {

using BusHandle = Handle<GDBusConnection, g_object_unref>;

// The session bus, or none with why. The process does not exit when it closes. A bus that does
// not answer is waited for a few seconds, said in one line, and not asked again.
BusHandle sessionBus(std::string* why);
// The system bus where one runs (logind's), or none.
BusHandle systemBus();
// Finishes a call made with g_dbus_connection_call: false when it was cancelled (whoever asked
// is gone, so its data must not be touched); else true, with the reply or, when none came, why.
bool finishCall(GObject* bus, GAsyncResult* result, GVariant** reply, std::string* why);
// Whether someone owns `name` on `bus` now. It waits for the bus itself: only for the look for
// another screen saver before the loop runs; a choice among the session's services is a
// SessionChoice, and peers are followed with name watches.
bool hasOwner(GDBusConnection* bus, const char* name);

// A question to a bus peer, asked without waiting and one at a time. An answer later than five
// seconds is said in one line ("idle: PEER has not answered WHAT within 5 s; STANDS") and still
// waited for: a slow peer is not one that left, and what was known stands meanwhile.
class BusCall {
 public:
  // `reply` is null when an error came instead (`error` says which).
  using Answer = std::function<void(GVariant* reply, const std::string& error)>;
  // `stands` says what holds while the answer is late (default "still waiting").
  explicit BusCall(std::string peer, std::function<std::string()> stands = {});
  ~BusCall();
  BusCall(const BusCall&) = delete;
  BusCall& operator=(const BusCall&) = delete;

  // Asks `method`; while a question is out the newest waits for its answer, and earlier waiting
  // ones are dropped. `what` names it in the late line (default: the method).
  void ask(GDBusConnection* bus, const char* name, const char* path, const char* interface,
           const char* method, GVariant* args, const GVariantType* reply, Answer answer,
           std::string what = {});
  // Gets a property of `interface` through org.freedesktop.DBus.Properties; the answer is its
  // value, unboxed.
  void get(GDBusConnection* bus, const char* name, const char* path, const char* interface,
           const char* property, Answer answer, std::string what = {});
  bool asking() const { return asking_ != nullptr; }

 private:
  struct Question;
  void send(std::unique_ptr<Question> question);
  static void onReply(GObject* bus, GAsyncResult* result, gpointer data);
  static gboolean onLate(gpointer data);

  std::string peer_;
  std::function<std::string()> stands_;
  Handle<GCancellable, g_object_unref> asking_;
  std::unique_ptr<Question> current_;
  std::unique_ptr<Question> next_;
  SourceId lateTimer_;
  bool toldLate_ = false;
};

}  // namespace quorvane::idle
