// A GLib source id in the default main context, removed when it goes or is replaced: timers and
// fd watches held by the idle mode's classes.
#pragma once

#include <glib.h>

#include <utility>

namespace quorvane::idle {

class SourceId {
 public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  ~SourceId() { reset(); }
  SourceId(SourceId&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  SourceId& operator=(SourceId&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  SourceId& operator=(guint id) {
    reset();
    id_ = id;
    return *this;
  }

  explicit operator bool() const { return id_ != 0; }
  // Removes the source, if any.
  void reset() {
    if (id_ != 0) g_source_remove(std::exchange(id_, 0));
  }
  // The source is ending itself (its callback returns G_SOURCE_REMOVE): forget it.
  void release() { id_ = 0; }

 private:
  guint id_ = 0;
};

}  // namespace quorvane::idle
