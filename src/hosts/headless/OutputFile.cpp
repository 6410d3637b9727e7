#include "hosts/headless/OutputFile.h"

#include <unistd.h>

#include <cstring>

namespace quorvane::headless {
namespace {

std::string reason(const std::string& path, const FileFailure& failure) {
  return "cannot write '" + path +
         "': " + (failure.error != 0 ? std::string(std::strerror(failure.error)) : failure.what);
}

// The temporary names of the files alive, for removeTemporaryFilesNow; a render has at most a
// picture and a trace open at once.
constexpr std::size_t kSlots = 8;
const char* volatile temporaryNames[kSlots] = {};

void forget(const char* temporaryName) {
  for (const char* volatile& name : temporaryNames) {
    if (name == temporaryName) name = nullptr;
  }
}

}  // namespace

void removeTemporaryFilesNow() {
  for (const char* volatile& name : temporaryNames) {
    if (const char* path = name) unlink(path);
  }
}

OutputFile::OutputFile(std::string path, std::unique_ptr<AtomicFile> file)
    : path_(std::move(path)), file_(std::move(file)) {
  if (file_->inPlace()) return;
  for (const char* volatile& name : temporaryNames) {
    if (name == nullptr) {
      name = file_->temporaryPath().c_str();
      break;
    }
  }
}

OutputFile::~OutputFile() {
  forget(file_->temporaryPath().c_str());
}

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

bool OutputFile::commit(std::string* error) {
  FileFailure failure;
  const bool committed = file_->commit(&failure);
  // The name is gone either way: renamed into place, or removed.
  forget(file_->temporaryPath().c_str());
  if (committed) return true;
  if (error) *error = reason(path_, failure);
  return false;
}

}  // namespace quorvane::headless
