#include "hosts/headless/OutputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quorvane::headless {
namespace {

std::string reason(const std::string& path, int error) {
  return "cannot write '" + path + "': " + std::strerror(error);
}

mode_t creationMode() {
  // mkstemp makes files only the owner can read; a finished picture gets the usual 0666 less
  // the umask. umask can only be read by setting it, so this runs once, before any thread.
  static const mode_t mode = [] {
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, std::string* error) {
  const auto slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temporary = dir + "." + base + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = reason(path, errno);
    return nullptr;
  }
  fchmod(fd, creationMode());
  return std::unique_ptr<OutputFile>(new OutputFile(path, std::move(temporary), fd));
}

OutputFile::OutputFile(std::string path, std::string temporaryPath, int fd)
    : path_(std::move(path)), temporaryPath_(std::move(temporaryPath)), fd_(fd) {}

OutputFile::~OutputFile() {
  discard();
}

void OutputFile::discard() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  unlink(temporaryPath_.c_str());
}

bool OutputFile::write(const void* data, std::size_t size) {
  if (writeErrno_ != 0 || fd_ < 0) return false;
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_, bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      writeErrno_ = errno;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool OutputFile::commit(std::string* error) {
  if (fd_ < 0) {
    if (error) *error = reason(path_, EBADF);
    return false;
  }
  int failure = writeErrno_;
  if (close(fd_) != 0 && failure == 0) failure = errno;
  fd_ = -1;
  if (failure != 0) {
    unlink(temporaryPath_.c_str());
    if (error) *error = reason(path_, failure);
    return false;
  }
  if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    failure = errno;
    unlink(temporaryPath_.c_str());
    if (error) *error = reason(path_, failure);
    return false;
  }
  return true;
}

}  // namespace quorvane::headless
