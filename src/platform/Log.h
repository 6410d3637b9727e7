// The system log: one line per call, to syslog, to attached sinks and to standard error.
// Diagnostics (NSLog) are for whoever debugs the module: syslog takes them at LOG_DEBUG, and
// standard error only under --verbose, so that a user's shell and a daemon's log stay clean.
// Warnings (log::warning: a failed save, a store fault) and faults (log::fault: why the program
// stops) go to syslog at LOG_WARNING and to standard error, warnings unless --quiet.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace quorvane {

// A diagnostic line, printf-style; written as formatted, with no level or prefix, control bytes
// escaped (escapeControlBytes) so that it stays one line.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace log {

// A fault someone should see; the same one-line form as NSLog.
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Why the program stops, or what it could not do for the user: one line, the program's name
// first ("quorvane: ..."), control bytes escaped; in syslog and on standard error, which
// --quiet does not take it off (as XScreenSaver's display modes still print their fatal errors).
void fault(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While one lives, a fault line already said since it was made (or cleared) is not said again:
// for a resident mode whose showings may fail the same way at each idle. One at a time.
class RepeatFilter {
 public:
  RepeatFilter();
  ~RepeatFilter();
  RepeatFilter(const RepeatFilter&) = delete;
  RepeatFilter& operator=(const RepeatFilter&) = delete;
  void clear();

 private:
  std::set<std::string> said_;
};

// How many fault lines were asked for so far, said or held back as repeats.
std::size_t faultCount();

// The name fault lines start with: "quorvane" unless a program or mode sets its own
// ("quorvane render", "quorvane-settings").
void setProgramName(std::string name);
const std::string& programName();

using Sink = std::function<void(std::string_view line)>;

// Attaches a sink until the returned token is destroyed (tests capture lines this way).
class SinkToken {
 public:
  SinkToken() = default;
  explicit SinkToken(int id) : id_(id) {}
  SinkToken(SinkToken&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  SinkToken& operator=(SinkToken&& other) noexcept;
  SinkToken(const SinkToken&) = delete;
  SinkToken& operator=(const SinkToken&) = delete;
  ~SinkToken();

 private:
  int id_ = 0;
};

[[nodiscard]] SinkToken addSink(Sink sink);

// Takes, in place of standard error, exactly the lines standard error would have been given,
// until the token is destroyed (a progress line prints them above itself this way).
[[nodiscard]] SinkToken redirectStderr(Sink sink);

// Standard error and syslog are on by default; hosts and tests may turn them off for every line.
void setStderrEnabled(bool enabled);
// --quiet: diagnostics and warnings stay off standard error; faults still reach it.
void setQuiet(bool quiet);
void setSyslogEnabled(bool enabled);
// Diagnostics also on standard error when it is not a terminal (--verbose).
void setVerbose(bool verbose);

}  // namespace log
}  // namespace quorvane
