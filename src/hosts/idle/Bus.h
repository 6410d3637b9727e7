// The D-Bus connections the idle mode uses, and the questions it asks of the bus itself.
#pragma once

#include <gio/gio.h>

#include <optional>
#include <string>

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
// Whether someone owns `name` on `bus` now.
bool hasOwner(GDBusConnection* bus, const char* name);
// The session bus where `name` has an owner now (a desktop's service), or none with why.
BusHandle sessionBusWith(const char* name, std::string* why);

}  // namespace quorvane::idle
