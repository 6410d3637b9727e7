// A file replaced whole or not at all. The new content goes to a temporary file beside the
// file it replaces, is flushed to disk, renamed over it, and the directory is flushed so that
// the new name survives a crash; a failure at any step removes the temporary file and leaves
// the old file as it was. Nothing here throws.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/FileDescriptor.h"

namespace quorvane {

// Why a file could not be written, for one log line.
struct FileFailure {
  std::string what;  // the step and the file: "creating a temporary file in /x"
  int error = 0;     // the errno, or 0 when the caller's rules refused the file
  std::string message() const;
};

// A target that exists and is neither a regular file nor a link to one (device, FIFO, ...).
enum class NonRegularTarget {
  WriteInPlace,  // opened and written as any writer would: renaming over it would destroy it
  Refuse,        // left alone: begin fails
};

struct ReplaceRules {
  // Permission bits of a file made new; a replaced file keeps its own.
  mode_t newFileMode = 0600;
  NonRegularTarget nonRegular = NonRegularTarget::WriteInPlace;
  // The file finally replaced (a link's target included) must belong to the effective user.
  bool requireOwnedByUser = false;
};

// 0666 less the process's umask: the mode open(2) would give a new file.
mode_t umaskCreationMode();

class AtomicFile {
 public:
  // Looks at `path` and prepares the write: a missing or regular file gets a temporary file
  // in its directory; a link to a regular file is followed and the file it names is replaced
  // in its own directory; a link to nothing is refused; anything else is handled by
  // rules.nonRegular. Null, with the reason in `failure`, when that is not possible.
  static std::unique_ptr<AtomicFile> begin(const std::string& path, const ReplaceRules& rules,
                                           FileFailure* failure);
  // Without a commit the temporary file is removed and the target left as it was.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Writes everything or records the first failure, after which the rest are skipped and
  // commit reports it.
  bool write(const void* data, std::size_t size);
  // Flushes, closes and renames the file into place (or, in place, flushes and closes it);
  // false, with the reason, when a step failed.
  bool commit(FileFailure* failure);
  // Gives up: removes the temporary file, leaves the target alone.
  void discard();

  // The file that receives the content: the target, or the regular file its link names.
  const std::string& path() const { return path_; }
  // Where the content is written until commit; empty when written in place.
  const std::string& temporaryPath() const { return temporaryPath_; }
  bool inPlace() const { return temporaryPath_.empty(); }
  // The errno of the first failed write, or 0.
  int writeError() const { return writeError_; }

  // Removes the temporary file of every AtomicFile alive. Async-signal-safe: for the handler of
  // a signal that ends the process before any destructor can run (an abort, a crash). A file
  // is known here from the moment it exists: signals wait while it is made and noted.
  static void removeTemporaryFilesNow();

 private:
  AtomicFile(std::string path, std::string temporaryPath, FileDescriptor fd, int slot);
  void forgetTemporary();

  std::string path_;
  std::string temporaryPath_;
  FileDescriptor fd_;
  int writeError_ = 0;
  int slot_ = -1;  // where removeTemporaryFilesNow finds the temporary file; -1 for none
};

}  // namespace quorvane
