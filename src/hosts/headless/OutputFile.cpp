/*
 * Binds a path to an AtomicFile and turns its failures into one-line messages. create() begins the
 * file, writes go straight through to it and commit() finishes it. The constructor is private and
 * runs only after begin() has succeeded, so the other methods use file_ without a null check.
 */
#include "hosts/headless/OutputFile.h"

#include <cstring>

namespace quorvane::headless {
namespace {

// A nonzero error is an errno and gives the system's text; with 0 the message falls back on
// `what`.
std::string reason(const std::string& path, const FileFailure& failure) {
  return "cannot write '" + path +
         "': " + (failure.error != 0 ? std::string(std::strerror(failure.error)) : failure.what);
}

}  // namespace

OutputFile::OutputFile(std::string path, std::unique_ptr<AtomicFile> file)
    : path_(std::move(path)), file_(std::move(file)) {}

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, std::string* error) {
  ReplaceRules rules;
  rules.newFileMode = umaskCreationMode();
  rules.nonRegular = NonRegularTarget::WriteInPlace;
  FileFailure failure;
  auto file = AtomicFile::begin(path, rules, &failure);
  if (!file) {
    if (error) *error = reason(path, failure);
    return nullptr;
  }
  return std::unique_ptr<OutputFile>(new OutputFile(path, std::move(file)));
}

std::string OutputFile::writeFailure() const {
  return file_->writeError() != 0 ? std::strerror(file_->writeError()) : "";
}

std::string OutputFile::failure(const std::string& otherwise) const {
  const std::string why = writeFailure();
  return "cannot write '" + path_ + "': " + (why.empty() ? otherwise : why);
}

bool OutputFile::commit(std::string* error) {
  FileFailure failure;
  if (file_->commit(&failure)) return true;
  if (error) *error = reason(path_, failure);
  return false;
}

}  // namespace quorvane::headless
