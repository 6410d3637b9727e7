// The render's encoders on several threads. The view draws in order on one thread; each frame's
// encoding is a job that runs on any worker, and what it produced is written (committed) by the
// drawing thread in the order the frames were drawn, so that the files do not depend on how
// many threads there are, and a signal interrupts a write that blocks as it always did.
#pragma once

#include <cairo.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/PixelRect.h"

namespace quorvane::headless {

// One frame's pixels as the surface holds them (CAIRO_FORMAT_RGB24, rows packed: width
// pixels a row), in a buffer that goes back to its pool when the last job using it is done:
// a 4K frame is 33 MB, and fresh memory for every frame costs more than the copy. A buffer
// taken again is brought up to date by copying only what changed since it was filled, so that
// the drawing thread, which every frame waits for, copies little more than the damage.
struct FrameCopy {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t at(std::size_t i) const { return pixels[i] & 0xFFFFFFu; }  // 0xRRGGBB
};
using SharedFrame = std::shared_ptr<const FrameCopy>;

class FramePool {
 public:
  FramePool();
  // The surface's picture; `changed` holds every pixel that differs from the picture of the
  // last call (any, the first time). Only the drawing thread calls it.
  SharedFrame copyOf(cairo_surface_t* surface, std::span<const PixelRect> changed);

 private:
  struct Free {
    std::mutex mutex;
    std::vector<std::unique_ptr<FrameCopy>> frames;
  };
  // Adds `rect` to a stale list, joined with the strip of the same rows or columns it meets.
  static void addStale(std::vector<PixelRect>& rects, PixelRect rect);
  // What changed since a buffer was filled; everything once the list is long.
  struct Stale {
    std::vector<PixelRect> rects;
    bool all = true;
  };
  std::shared_ptr<Free> free_;
  std::unordered_map<const FrameCopy*, Stale> stale_;  // every buffer made
};

class EncodePipeline {
 public:
  // The serial step of a frame: writes what its job made; false, with the reason, on failure.
  using Commit = std::function<bool(std::string* error)>;
  // The parallel step: encodes one frame and returns its commit.
  using Job = std::function<Commit()>;

  // `threads` workers (with 1, every job and its commit run in submit, on the caller's
  // thread), at most `capacity` frames submitted and not yet committed. `stopRequested` is
  // asked while waiting for room. The workers leave the stopping signals to the drawing thread.
  EncodePipeline(int threads, std::size_t capacity, bool (*stopRequested)());
  ~EncodePipeline();  // cancels what is not committed
  EncodePipeline(const EncodePipeline&) = delete;
  EncodePipeline& operator=(const EncodePipeline&) = delete;

  // Commits what is ready, waiting (and committing) until there is room, then queues the job;
  // false once a commit failed or a stop was requested.
  bool submit(Job job);
  // Commits what comes in for at most `timeout`; true when every submitted frame is committed
  // (or a commit failed: nothing more will be).
  bool waitUntilDone(std::chrono::milliseconds timeout);
  // Commits every frame submitted; false, with the first failure in `error`, when one failed.
  bool finish(std::string* error);
  // Drops the frames not started, waits for the running ones, commits nothing more.
  void cancel();

  bool failed() const;
  std::string error() const;  // the first failure, with its reason
  std::int64_t committed() const;
  int threads() const { return threads_; }

 private:
  void work();
  // With the lock held: commits the results that are next in order.
  void commitReady(std::unique_lock<std::mutex>& lock);
  bool stopRequested() const { return stopRequested_ && stopRequested_(); }

  int threads_;  // 1 also when no worker could be started
  const std::size_t capacity_;
  bool (*const stopRequested_)();
  mutable std::mutex mutex_;
  std::condition_variable work_;  // a job queued, or the end
  std::condition_variable done_;  // a frame encoded
  std::deque<std::pair<std::int64_t, Job>> queue_;
  std::map<std::int64_t, Commit> results_;  // encoded, waiting for their turn
  std::int64_t submitted_ = 0;
  std::int64_t committed_ = 0;
  int running_ = 0;
  bool stopping_ = false;
  bool failed_ = false;
  std::string error_;
  std::vector<std::thread> workers_;
};

// The threads the process may run on (its CPU affinity), at least 1.
int usableCores();

}  // namespace quorvane::headless
