/*
 * Writes measurement lines to a file chosen once, at construction, by an environment variable. A
 * null file_, from an unset variable or a failed open, turns the other methods into no-ops.
 */
#include "hosts/common/FrameLog.h"

#include <cstdlib>

#include "hosts/common/FrameClock.h"

namespace quorvane {

FrameLog::FrameLog() {
  if (const char* path = std::getenv("QUORVANE_FRAME_LOG")) file_ = std::fopen(path, "w");
}

FrameLog::~FrameLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void FrameLog::shown() {
  // Later calls return here, so the log holds one such line at most.
  if (file_ == nullptr || shown_) return;
  shown_ = true;
  std::fprintf(file_, "shown %lld\n", static_cast<long long>(monotonicNow()));
  std::fflush(file_);
}

void FrameLog::image(int width, int height, const char* how) {
  if (file_ == nullptr) return;
  std::fprintf(file_, "image %dx%d %s\n", width, height, how);
  std::fflush(file_);
}

void FrameLog::frame(std::int64_t deadline, std::int64_t start, std::int64_t end) {
  if (file_ == nullptr) return;
  // Not flushed, unlike the other lines: it stays in stdio's buffer until a later flush or the
  // close.
  std::fprintf(file_, "frame %lld %lld %lld\n", static_cast<long long>(deadline),
               static_cast<long long>(start), static_cast<long long>(end));
}

}  // namespace quorvane
