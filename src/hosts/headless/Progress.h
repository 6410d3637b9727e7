// The progress line of `quorvane render` on a terminal.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "hosts/headless/MemoryBudget.h"
#include "platform/Log.h"

namespace quorvane::headless {

// "frame N of M (P%), R frames/s, T elapsed, T left, B written" on standard error, rewritten
// in place; the log's lines for standard error are printed above it. Frames count once they
// are written. A render that ends within its first half second shows no progress at all.
class Progress {
 public:
  static constexpr std::chrono::milliseconds kFirstDrawAfter{500};

  explicit Progress(std::int64_t total)
      : total_(total), started_(std::chrono::steady_clock::now()) {
    if (!isatty(STDERR_FILENO)) return;
    active_ = true;
    // The log's own copy on standard error would land in the middle of the progress line.
    sink_ = log::redirectStderr([this](std::string_view line) {
      std::fprintf(stderr, "\r\033[K%.*s\n", static_cast<int>(line.size()), line.data());
      if (drawn_) draw();
    });
  }
  ~Progress() {
    sink_ = log::SinkToken();
    if (active_ && drawn_) std::fputs("\r\033[K", stderr);
  }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(std::int64_t done, std::uint64_t bytes) {
    if (!active_) return;
    done_ = done;
    bytes_ = bytes;
    const auto now = std::chrono::steady_clock::now();
    if (!drawn_ && now - started_ < kFirstDrawAfter) return;
    if (drawn_ && now - lastDrawn_ < std::chrono::milliseconds(100)) return;
    lastDrawn_ = now;
    draw();
  }

 private:
  // 42 s, 3:07, 1:02:09
  static std::string duration(double seconds) {
    const auto whole = static_cast<long long>(seconds < 0 ? 0 : seconds + 0.5);
    char text[32];
    if (whole < 60) {
      std::snprintf(text, sizeof text, "%lld s", whole);
    } else if (whole < 3600) {
      std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    } else {
      std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                    whole % 60);
    }
    return text;
  }

  void draw() {
    if (!active_) return;
    drawn_ = true;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
    // Until a frame is done there is no rate to guess the rest from.
    const std::string left =
        rate > 0 ? duration(static_cast<double>(total_ - done_) / rate) : std::string("?");
    std::fprintf(stderr,
                 "\r\033[Kquorvane render: frame %lld of %lld (%d%%), %.1f frames/s, %s "
                 "elapsed, %s left, %s written",
                 static_cast<long long>(done_), static_cast<long long>(total_),
                 static_cast<int>(done_ * 100 / total_), rate, duration(elapsed).c_str(),
                 left.c_str(), humanBytes(bytes_).c_str());
  }

  std::int64_t total_;
  std::chrono::steady_clock::time_point started_;
  std::int64_t done_ = 0;
  std::uint64_t bytes_ = 0;
  bool active_ = false;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point lastDrawn_;
  log::SinkToken sink_;
};

}  // namespace quorvane::headless
