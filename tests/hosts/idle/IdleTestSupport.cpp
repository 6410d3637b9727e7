#include "hosts/idle/IdleTestSupport.h"

#include <time.h>

#include <filesystem>

namespace quorvane::testing {

std::string idleProbeBinary() {
  return QUORVANE_IDLE_PROBE;
}

PrivateBus::PrivateBus() {
  daemon_ = std::make_unique<Child>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--print-address=1"},
      std::map<std::string, std::string>{});
  waitUntil(10s, [&] {
    for (const std::string& line : daemon_->outputLines()) {
      if (line.rfind("unix:", 0) == 0) {
        address_ = line;
        return true;
      }
    }
    return !daemon_->running();
  });
}

PrivateBus::~PrivateBus() = default;

GDBusConnection* PrivateBus::connect() const {
  return g_dbus_connection_new_for_address_sync(
      address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

bool PrivateBus::hasOwner(const char* name) const {
  GDBusConnection* bus = connect();
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned != FALSE;
}

RuntimeDir::RuntimeDir() {
  path_ = (std::filesystem::temp_directory_path() / "quorvane-idle-run-XXXXXX").string();
  if (mkdtemp(path_.data()) == nullptr) path_.clear();
}

RuntimeDir::~RuntimeDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Probe::Probe(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
    : child_(
          [&] {
            std::vector<std::string> argv = {idleProbeBinary()};
            argv.insert(argv.end(), args.begin(), args.end());
            return argv;
          }(),
          env) {}

std::vector<SaverChange> Probe::changes() const {
  // The probe stamps CLOCK_MONOTONIC, which steady_clock reads too.
  std::vector<SaverChange> result;
  for (const std::string& line : child_.outputLines()) {
    const bool shown = line.rfind("show ", 0) == 0;
    if (!shown && line.rfind("hide ", 0) != 0) continue;
    const double ms = std::stod(line.substr(5));
    result.push_back({shown, Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double, std::milli>(ms)))});
  }
  return result;
}

std::optional<SaverChange> Probe::waitForChanges(std::size_t count,
                                                 std::chrono::milliseconds timeout) {
  std::vector<SaverChange> seen;
  waitUntil(timeout, [&] {
    seen = changes();
    return seen.size() >= count;
  });
  if (seen.size() < count) return std::nullopt;
  return seen[count - 1];
}

std::vector<std::string> Probe::otherLines() const {
  std::vector<std::string> result;
  for (const std::string& line : child_.outputLines()) {
    if (line.rfind("show ", 0) != 0 && line.rfind("hide ", 0) != 0) result.push_back(line);
  }
  return result;
}

std::optional<int> control(const std::string& verb, const std::map<std::string, std::string>& env) {
  Child command({idleProbeBinary(), verb}, env);
  return command.wait(10s);
}

}  // namespace quorvane::testing
