// An owned file descriptor: closed exactly once, by whoever holds it last.
#pragma once

#include <utility>

namespace quorvane {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }

  // Gives the descriptor up without closing it.
  int release() { return std::exchange(fd_, -1); }
  // Closes the one held (ignoring the result) and holds fd instead.
  void reset(int fd = -1) noexcept;
  // Closes now and returns 0 or the errno: on some file systems close is where a write fails.
  int close();

 private:
  int fd_ = -1;
};

}  // namespace quorvane
