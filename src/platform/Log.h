// The system log: one line per call, to standard error, to syslog and to attached sinks.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace quorvane {

// printf-style; the line is written as formatted, with no level or prefix, control bytes
// escaped (escapeControlBytes) so that it stays one line.
void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

namespace log {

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

// Standard error and syslog are on by default; hosts and tests may turn them off.
void setStderrEnabled(bool enabled);
void setSyslogEnabled(bool enabled);

}  // namespace log
}  // namespace quorvane
