// A file of `quorvane render`, written through the platform's AtomicFile: a regular file (or the
// one a link names) appears under its name only once complete, and is removed unfinished on an
// error or an interruption; a device or a FIFO is written in place. Messages name the file as
// the user did.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/AtomicFile.h"

namespace quorvane::headless {

class OutputFile {
 public:
  // Null, with a one-line reason in `error`, when the file cannot be written (no such
  // directory, no permission, a directory in the way, ...).
  static std::unique_ptr<OutputFile> create(const std::string& path, std::string* error);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes everything or records the first failure, which commit() reports.
  bool write(const void* data, std::size_t size) { return file_->write(data, size); }
  // Puts the file in place; false, with the reason in `error`, when a step failed (a
  // temporary file is then removed).
  bool commit(std::string* error);

  const std::string& path() const { return path_; }
  // "cannot write 'x.png': " and why: the system's reason when a write failed, else what
  // the caller names (an encoder that gave up on its own).
  std::string failure(const std::string& otherwise) const;
  // The system's reason for the first failed write; empty when none failed.
  std::string writeFailure() const;
  const std::string& temporaryPath() const { return file_->temporaryPath(); }

 private:
  OutputFile(std::string path, std::unique_ptr<AtomicFile> file);

  std::string path_;
  std::unique_ptr<AtomicFile> file_;
};

}  // namespace quorvane::headless
