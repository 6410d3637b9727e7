// A file that appears under its name only once it is complete: it is written to a temporary
// name in the same directory and renamed over the final name by commit(). Dropped without a
// commit (an error, an interrupted run), the temporary file is removed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace quorvane::headless {

class OutputFile {
 public:
  // Creates the temporary file next to `path`; null, with a one-line reason in `error`, when
  // that is not possible (no such directory, no permission, ...).
  static std::unique_ptr<OutputFile> create(const std::string& path, std::string* error);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Writes everything or records the first failure; once one write failed, the rest are
  // skipped and commit() reports it.
  bool write(const void* data, std::size_t size);
  // Closes the file and renames it to its final name; false, with the reason in `error`, when
  // a write, the close or the rename failed (the temporary file is then removed).
  bool commit(std::string* error);

  const std::string& path() const { return path_; }
  const std::string& temporaryPath() const { return temporaryPath_; }

 private:
  OutputFile(std::string path, std::string temporaryPath, int fd);
  void discard();

  std::string path_;
  std::string temporaryPath_;
  int fd_ = -1;
  int writeErrno_ = 0;
};

}  // namespace quorvane::headless
