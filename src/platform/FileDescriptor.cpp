#include "platform/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace quorvane {

void FileDescriptor::reset(int fd) noexcept {
  // close is never retried after EINTR on Linux: the descriptor is gone either way.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

int FileDescriptor::close() {
  if (fd_ < 0) return EBADF;
  return ::close(release()) == 0 ? 0 : errno;
}

}  // namespace quorvane
