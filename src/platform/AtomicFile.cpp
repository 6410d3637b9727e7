#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <glib.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace quorvane {
namespace {

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool fail(FileFailure* failure, std::string what, int error) {
  if (failure != nullptr) *failure = FileFailure{std::move(what), error};
  return false;
}

std::unique_ptr<AtomicFile> none(FileFailure* failure, std::string what, int error) {
  fail(failure, std::move(what), error);
  return nullptr;
}

// The temporary files alive, for removeTemporaryFilesNow: copies of their names, since a
// handler may read them at any moment. A process has a few at a time (a picture and a trace,
// the store); one beyond the slots is simply not removed by a crash.
constexpr int kSlots = 8;
char liveNames[kSlots][PATH_MAX];
volatile sig_atomic_t liveUsed[kSlots];

// Makes the temporary file from `pattern` (mkostemp's XXXXXX) and notes its name, with every
// signal held until both are done, so that no handler sees a file that is not noted yet.
int makeNotedTemporary(std::string& pattern, int* slot) {
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  const int fd = mkostemp(pattern.data(), O_CLOEXEC);
  const int error = errno;
  *slot = -1;
  if (fd >= 0 && pattern.size() < PATH_MAX) {
    for (int i = 0; i < kSlots; i++) {
      if (liveUsed[i] == 0) {
        std::memcpy(liveNames[i], pattern.c_str(), pattern.size() + 1);
        liveUsed[i] = 1;
        *slot = i;
        break;
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = error;
  return fd;
}

// Devices, FIFOs and sockets cannot be flushed; that is no failure of the write.
bool flushFailed(int fd) {
  return fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP;
}

}  // namespace

std::string FileFailure::message() const {
  return error == 0 ? what : what + ": " + g_strerror(error);
}

mode_t umaskCreationMode() {
  // /proc tells the umask without changing it, which would race with other threads' files.
  static const mode_t mode = [] {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("Umask:", 0) == 0) {
        return static_cast<mode_t>(0666 & ~std::strtoul(line.c_str() + 6, nullptr, 8));
      }
    }
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

std::unique_ptr<AtomicFile> AtomicFile::begin(const std::string& path, const ReplaceRules& rules,
                                              FileFailure* failure) {
  std::string target = path;
  mode_t mode = rules.newFileMode & 07777;
  struct stat info {};
  bool inPlace = false;
  if (lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) {
      if (stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return none(failure, "following the link " + path, errno);
        // As cp does: writing through it would make a file wherever the link points, which in
        // a shared directory someone else may have chosen, and leave it behind on a failure.
        std::string target(PATH_MAX, '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        target.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        return none(failure,
                    path + " is a link to '" + target +
                        "', which does not exist: not writing through a dangling link",
                    0);
      } else if (S_ISREG(info.st_mode)) {
        char* resolved = realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return none(failure, "following the link " + path, errno);
        target = resolved;
        std::free(resolved);
      }
    }
    if (!S_ISREG(info.st_mode)) {
      if (rules.nonRegular == NonRegularTarget::Refuse) {
        return none(failure, path + " is not a regular file", 0);
      }
      inPlace = true;
    } else {
      if (rules.requireOwnedByUser && info.st_uid != geteuid()) {
        return none(failure, target + " belongs to another user", 0);
      }
      // Set-id bits do not pass to new content.
      mode = info.st_mode & 0777;
    }
  } else if (errno != ENOENT) {
    return none(failure, "looking at " + path, errno);
  }

  if (inPlace) {
    FileDescriptor fd(
        open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, mode));
    if (!fd) return none(failure, "opening " + path, errno);
    return std::unique_ptr<AtomicFile>(new AtomicFile(path, "", std::move(fd), -1));
  }
  const auto slash = target.rfind('/');
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  const std::string prefix = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  std::string temporary = prefix + "." + base + ".XXXXXX";
  int slot = -1;
  FileDescriptor fd(makeNotedTemporary(temporary, &slot));
  if (!fd) return none(failure, "creating a temporary file in " + directoryOf(target), errno);
  // mkostemp makes 0600; file systems without modes refuse this, and 0600 is then kept.
  fchmod(fd.get(), mode);
  return std::unique_ptr<AtomicFile>(new AtomicFile(target, temporary, std::move(fd), slot));
}

AtomicFile::AtomicFile(std::string path, std::string temporaryPath, FileDescriptor fd, int slot)
    : path_(std::move(path)),
      temporaryPath_(std::move(temporaryPath)),
      fd_(std::move(fd)),
      slot_(slot) {}

void AtomicFile::removeTemporaryFilesNow() {
  for (int i = 0; i < kSlots; i++) {
    if (liveUsed[i] != 0) unlink(liveNames[i]);
  }
}

void AtomicFile::forgetTemporary() {
  if (slot_ >= 0) liveUsed[slot_] = 0;
  slot_ = -1;
}

AtomicFile::~AtomicFile() {
  discard();
}

void AtomicFile::discard() {
  if (!fd_) return;
  fd_.reset();
  if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
  forgetTemporary();
}

bool AtomicFile::write(const void* data, std::size_t size) {
  if (writeError_ != 0) return false;
  if (!fd_) {
    writeError_ = EBADF;
    return false;
  }
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(fd_.get(), bytes, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      writeError_ = errno;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool AtomicFile::commit(FileFailure* failure) {
  if (!fd_) return fail(failure, "writing " + path_, EBADF);
  if (writeError_ != 0) {
    discard();
    return fail(failure, "writing " + path_, writeError_);
  }
  if (flushFailed(fd_.get())) {
    const int error = errno;
    discard();
    return fail(failure, "flushing " + path_, error);
  }
  if (const int error = fd_.close(); error != 0) {
    if (!temporaryPath_.empty()) unlink(temporaryPath_.c_str());
    forgetTemporary();
    return fail(failure, "closing " + path_, error);
  }
  if (temporaryPath_.empty()) return true;
  const bool renamed = std::rename(temporaryPath_.c_str(), path_.c_str()) == 0;
  const int error = errno;
  if (!renamed) unlink(temporaryPath_.c_str());
  forgetTemporary();
  if (!renamed) return fail(failure, "replacing " + path_, error);
  // The new name is durable only once the directory is; one we may not read cannot be flushed.
  const std::string directory = directoryOf(path_);
  FileDescriptor dir(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir && flushFailed(dir.get())) return fail(failure, "flushing " + directory, errno);
  return true;
}

}  // namespace quorvane
