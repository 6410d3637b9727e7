/*
 * Turns each redraw into one line of JSON and gathers the lines in a buffer, which goes to a file
 * or, when none was opened, to standard output. Failed writes do not stop the trace; finish,
 * called last, sends what is left and reports them.
 */
#include "hosts/headless/Trace.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace quorvane::headless {

void appendNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The longest shortest form of a double has 24 characters, as in -2.2250738585072014e-308, so
  // the conversion fits.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void appendTraceLine(std::string& out, std::int64_t frame, const std::vector<Fill>& fills) {
  out += "{\"frame\":";
  out += std::to_string(frame);
  out += ",\"fills\":[";
  bool first = true;
  for (const Fill& fill : fills) {
    if (!first) out += ',';
    first = false;
    out += "{\"x\":";
    appendNumber(out, fill.rect.origin.x);
    out += ",\"y\":";
    appendNumber(out, fill.rect.origin.y);
    out += ",\"w\":";
    appendNumber(out, fill.rect.size.width);
    out += ",\"h\":";
    appendNumber(out, fill.rect.size.height);
    out += fill.color.model == DeviceColor::Model::HSB ? ",\"hsba\":[" : ",\"rgba\":[";
    for (std::size_t i = 0; i < fill.color.components.size(); i++) {
      if (i > 0) out += ',';
      appendNumber(out, fill.color.components[i]);
    }
    out += "]}";
  }
  out += "]}\n";
}

// On failure file_ is null, which flush and finish take to mean standard output.
bool TraceOutput::openFile(const std::string& path, std::string* error) {
  file_ = OutputFile::create(path, error);
  return file_ != nullptr;
}

void TraceOutput::addRedraw(std::int64_t frame, const std::vector<Fill>& fills) {
  appendTraceLine(buffer_, frame, fills);
  // Tested after a whole line is added, so no flush splits one.
  if (buffer_.size() >= kFlushAt) flush();
}

bool TraceOutput::finish(std::string* error) {
  flush();
  if (file_) return file_->commit(error);
  // The stream's error flag stays set, so an fwrite that failed in an earlier flush still shows
  // here.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    if (error) *error = "cannot write the trace to standard output";
    return false;
  }
  return true;
}

void TraceOutput::flush() {
  if (file_) {
    file_->write(buffer_.data(), buffer_.size());
  } else {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
  }
  written_ += buffer_.size();
  buffer_.clear();
}

}  // namespace quorvane::headless
