/*
 * Formats printf-style messages into single lines and sends each to standard error or its
 * redirection, to the system log and to the attached sinks. The three entry points differ only in
 * the priority they pass to one shared writer, which decides the destinations. Settings, sinks and
 * the fault count live in one state object behind one mutex, and tokens detach their sinks when
 * destroyed.
 */
#include "platform/Log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/Text.h"

namespace quorvane {
namespace {

struct LogState {
  std::mutex mutex;
  std::vector<std::pair<int, log::Sink>> sinks;
  // The last one attached takes standard error's lines.
  std::vector<std::pair<int, log::Sink>> stderrSinks;
  // Both sink lists draw ids from this counter, so an id names one entry across them; it starts at
  // 1 because a token holding 0 owns nothing.
  int nextId = 1;
  bool toStderr = true;
  bool toSyslog = true;
  bool syslogOpen = false;
  bool verbose = false;
  bool quiet = false;
  std::string programName = "quorvane";
  std::set<std::string>* saidFaults = nullptr;  // while a RepeatFilter lives
  std::size_t faultCount = 0;
};

LogState& state() {
  static LogState s;
  return s;
}

enum class Priority { Diagnostic, Warning, Fault };

// Runs under the mutex from the first look at the state to the last sink, so lines from different
// threads do not interleave. A sink must therefore not log, attach a sink or drop a token: the
// mutex is not recursive.
void write(Priority priority, const char* format, va_list args) {
  // Values in a message (paths, environment, file contents) must not break the line.
  std::string line = escapeControlBytes(formatText(format, args));

  LogState& s = state();
  std::lock_guard lock(s.mutex);
  if (priority == Priority::Fault) {
    line = escapeControlBytes(s.programName) + ": " + line;
    ++s.faultCount;
    // A repeat has already been counted but reaches no destination. The program name is part of
    // the text compared.
    if (s.saidFaults != nullptr && !s.saidFaults->insert(line).second) return;
  }
  // Asked per line: a host may point standard error elsewhere after start-up.
  bool toStderr = false;
  switch (priority) {
    case Priority::Fault:
      toStderr = true;
      break;
    case Priority::Warning:
      toStderr = !s.quiet;
      break;
    case Priority::Diagnostic:
      // The module's lines describe its state for whoever debugs it: the system log has
      // them, and a terminal only when asked, so a user's shell is not filled with them.
      toStderr = !s.quiet && s.verbose;
      break;
  }
  if (s.toStderr && toStderr) {
    if (s.stderrSinks.empty()) {
      std::fprintf(stderr, "%s\n", line.c_str());
    } else {
      // Only the newest redirection gets the line; when its token goes, the one attached before it
      // takes over again.
      s.stderrSinks.back().second(line);
    }
  }
  if (s.toSyslog) {
    if (!s.syslogOpen) {
      // openlog may keep this pointer instead of copying the text, so it is given a literal and
      // not programName, whose buffer can change.
      openlog("quorvane", LOG_PID, LOG_USER);
      s.syslogOpen = true;
    }
    syslog(priority == Priority::Diagnostic ? LOG_DEBUG : LOG_WARNING, "%s", line.c_str());
  }
  for (auto& [id, sink] : s.sinks) sink(line);
}

}  // namespace

void NSLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write(Priority::Diagnostic, format, args);
  va_end(args);
}

namespace log {

void warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write(Priority::Warning, format, args);
  va_end(args);
}

void fault(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write(Priority::Fault, format, args);
  va_end(args);
}

RepeatFilter::RepeatFilter() {
  std::lock_guard lock(state().mutex);
  state().saidFaults = &said_;
}

RepeatFilter::~RepeatFilter() {
  std::lock_guard lock(state().mutex);
  // A filter made later may have taken the slot; then it stays in place.
  if (state().saidFaults == &said_) state().saidFaults = nullptr;
}

void RepeatFilter::clear() {
  std::lock_guard lock(state().mutex);
  said_.clear();
}

std::size_t faultCount() {
  std::lock_guard lock(state().mutex);
  return state().faultCount;
}

void setProgramName(std::string name) {
  std::lock_guard lock(state().mutex);
  state().programName = std::move(name);
}

const std::string& programName() {
  return state().programName;
}

SinkToken& SinkToken::operator=(SinkToken&& other) noexcept {
  if (this != &other) {
    // Takes over the old id, so its destructor detaches the old sink at the end of this block.
    SinkToken dropped(id_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

SinkToken::~SinkToken() {
  if (id_ == 0) return;
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  const auto mine = [this](const auto& entry) { return entry.first == id_; };
  std::erase_if(s.sinks, mine);
  std::erase_if(s.stderrSinks, mine);
}

namespace {
SinkToken attach(std::vector<std::pair<int, Sink>> LogState::*list, Sink sink) {
  LogState& s = state();
  std::lock_guard lock(s.mutex);
  const int id = s.nextId++;
  (s.*list).emplace_back(id, std::move(sink));
  return SinkToken(id);
}
}  // namespace

SinkToken addSink(Sink sink) {
  return attach(&LogState::sinks, std::move(sink));
}

SinkToken redirectStderr(Sink sink) {
  return attach(&LogState::stderrSinks, std::move(sink));
}

void setStderrEnabled(bool enabled) {
  std::lock_guard lock(state().mutex);
  state().toStderr = enabled;
}

void setSyslogEnabled(bool enabled) {
  std::lock_guard lock(state().mutex);
  state().toSyslog = enabled;
}

void setQuiet(bool quiet) {
  std::lock_guard lock(state().mutex);
  state().quiet = quiet;
}

void setVerbose(bool verbose) {
  std::lock_guard lock(state().mutex);
  state().verbose = verbose;
}

}  // namespace log
}  // namespace quorvane
