#include "hosts/headless/EncodePipeline.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <system_error>

namespace quorvane::headless {

FramePool::FramePool() : free_(std::make_shared<Free>()) {}

// A bar's damage moves a few pixels a frame along the same rows (or columns): with many frames
// in flight a buffer's stale list would hold hundreds of such strips and fall back to copying
// everything. A strip that meets one of the same rows (or columns) joins it instead.
void FramePool::addStale(std::vector<PixelRect>& rects, PixelRect rect) {
  if (rect.width <= 0 || rect.height <= 0) return;
  for (bool merged = true; merged;) {
    merged = false;
    for (auto it = rects.begin(); it != rects.end(); ++it) {
      const bool sameRows = it->y == rect.y && it->height == rect.height &&
                            it->x <= rect.x + rect.width && rect.x <= it->x + it->width;
      const bool sameColumns = it->x == rect.x && it->width == rect.width &&
                               it->y <= rect.y + rect.height && rect.y <= it->y + it->height;
      if (!sameRows && !sameColumns) continue;
      const int x0 = std::min(it->x, rect.x), y0 = std::min(it->y, rect.y);
      const int x1 = std::max(it->x + it->width, rect.x + rect.width);
      const int y1 = std::max(it->y + it->height, rect.y + rect.height);
      rect = {x0, y0, x1 - x0, y1 - y0};
      rects.erase(it);
      merged = true;
      break;
    }
  }
  rects.push_back(rect);
}

SharedFrame FramePool::copyOf(cairo_surface_t* surface, std::span<const PixelRect> changed) {
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  // Past this many rectangles one copy of everything is as quick.
  constexpr std::size_t kMostRects = 256;
  for (auto& [frame, stale] : stale_) {
    if (stale.all) continue;
    for (const PixelRect& rect : changed) addStale(stale.rects, rect);
    if (stale.rects.size() > kMostRects) stale = Stale{};
  }
  std::unique_ptr<FrameCopy> frame;
  {
    std::lock_guard<std::mutex> lock(free_->mutex);
    if (!free_->frames.empty()) {
      frame = std::move(free_->frames.back());
      free_->frames.pop_back();
    }
  }
  if (!frame) {
    frame = std::make_unique<FrameCopy>();
    stale_[frame.get()] = Stale{};
  }
  Stale& stale = stale_[frame.get()];
  if (frame->width != width || frame->height != height) stale = Stale{};
  frame->width = width;
  frame->height = height;
  const auto rowPixels = static_cast<std::size_t>(width);
  frame->pixels.resize(rowPixels * static_cast<std::size_t>(height));
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const auto copy = [&](const PixelRect& rect) {
    const PixelRect r = clipRect(rect, width, height);
    for (int y = r.y; y < r.y + r.height; y++) {
      const auto row = static_cast<std::size_t>(y);
      std::memcpy(frame->pixels.data() + row * rowPixels + static_cast<std::size_t>(r.x),
                  data + row * stride + static_cast<std::size_t>(r.x) * 4,
                  static_cast<std::size_t>(r.width) * 4);
    }
  };
  if (stale.all) {
    copy({0, 0, width, height});
  } else {
    for (const PixelRect& rect : stale.rects) copy(rect);
  }
  stale.rects.clear();
  stale.all = false;
  // The last job done with the frame hands its buffer back, whichever thread that is.
  return SharedFrame(frame.release(), [free = free_](const FrameCopy* done) {
    std::lock_guard<std::mutex> lock(free->mutex);
    free->frames.emplace_back(const_cast<FrameCopy*>(done));
  });
}

EncodePipeline::EncodePipeline(int threads, std::size_t capacity, bool (*stopRequested)())
    : threads_(threads < 1 ? 1 : threads),
      capacity_(capacity < 1 ? 1 : capacity),
      stopRequested_(stopRequested) {
  if (threads_ == 1) return;
  // The workers inherit a mask that keeps the signals sent to the process for the drawing
  // thread, whose waits they must interrupt. A write's own SIGPIPE or SIGXFSZ, and the
  // faults, still reach the thread that caused them.
  sigset_t blocked, previous;
  sigfillset(&blocked);
  for (const int signo :
       {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
    sigdelset(&blocked, signo);
  }
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  workers_.reserve(static_cast<std::size_t>(threads_));
  for (int i = 0; i < threads_; i++) {
    try {
      workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      break;  // a limit on threads or processes: go on with those there are
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Without a worker, the frames are encoded as they come, as with one thread.
  if (workers_.empty()) threads_ = 1;
}

EncodePipeline::~EncodePipeline() {
  cancel();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& worker : workers_) worker.join();
}

bool EncodePipeline::submit(Job job) {
  if (threads_ == 1) {
    if (failed_ || stopRequested()) return false;
    Commit commit = job();
    job = nullptr;
    std::string error;
    if (!commit(&error)) {
      failed_ = true;
      error_ = error;
      return false;
    }
    submitted_++;
    committed_++;
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  commitReady(lock);
  while (!failed_ && static_cast<std::size_t>(submitted_ - committed_) >= capacity_) {
    if (stopRequested()) return false;
    // A signal's handler cannot notify; look at the stop again every few milliseconds.
    done_.wait_for(lock, std::chrono::milliseconds(20));
    commitReady(lock);
  }
  if (failed_ || stopRequested()) return false;
  queue_.emplace_back(submitted_++, std::move(job));
  lock.unlock();
  work_.notify_one();
  return true;
}

bool EncodePipeline::finish(std::string* error) {
  while (!waitUntilDone(std::chrono::milliseconds(100))) {
  }
  if (!failed()) return true;
  if (error) *error = this->error();
  return false;
}

bool EncodePipeline::waitUntilDone(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    commitReady(lock);
    if (failed_ || committed_ == submitted_) return true;
    if (done_.wait_until(lock, until) == std::cv_status::timeout) {
      commitReady(lock);
      return failed_ || committed_ == submitted_;
    }
  }
}

void EncodePipeline::cancel() {
  std::unique_lock<std::mutex> lock(mutex_);
  queue_.clear();
  failed_ = failed_ || submitted_ != committed_;
  done_.wait(lock, [this] { return running_ == 0; });
  results_.clear();
  submitted_ = committed_;
}

bool EncodePipeline::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !error_.empty();
}

std::string EncodePipeline::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

std::int64_t EncodePipeline::committed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return committed_;
}

void EncodePipeline::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping
    auto [frame, job] = std::move(queue_.front());
    queue_.pop_front();
    running_++;
    lock.unlock();
    Commit commit = job();
    job = nullptr;  // its frames go back to the pool now, not after the commit
    lock.lock();
    running_--;
    if (!failed_) results_.emplace(frame, std::move(commit));
    done_.notify_all();
  }
}

void EncodePipeline::commitReady(std::unique_lock<std::mutex>& lock) {
  while (!failed_) {
    auto next = results_.find(committed_);
    if (next == results_.end()) return;
    Commit commit = std::move(next->second);
    results_.erase(next);
    // Only this thread commits or changes committed_; the workers go on meanwhile.
    lock.unlock();
    std::string error;
    const bool ok = commit(&error);
    commit = nullptr;
    lock.lock();
    if (ok) {
      committed_++;
    } else {
      failed_ = true;
      error_ = error;
      queue_.clear();
      results_.clear();
    }
  }
}

int usableCores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof cores, &cores) != 0) return 1;
  const int count = CPU_COUNT(&cores);
  return count < 1 ? 1 : count;
}

}  // namespace quorvane::headless
