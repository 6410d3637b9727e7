// The store on a GLib key file. Registered defaults, overrides and values set but not yet
// saved are per process (module-wide, so every store opened in this process sees them); the
// file is read afresh by each store and replaced whole by synchronize.
#include "platform/ScreenSaverDefaults.h"

#include <fcntl.h>
#include <glib.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"
#include "platform/Log.h"
#include "platform/StrictInteger.h"

namespace quorvane {
namespace {

constexpr const char* kDirectoryName = "quorvane";
constexpr const char* kFileName = "settings.ini";
constexpr GKeyFileFlags kKeyFileFlags =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

using Layer = std::map<std::string, NSNumber, std::less<>>;

struct ModuleData {
  Layer registered;
  Layer overrides;
  Layer pending;
  // Bumped by every save of this process, so that older stores re-read the file.
  std::uint64_t generation = 0;
  std::optional<std::string> lastSaveFailure;  // of the last synchronize with entries to save
};

struct ProcessState {
  std::mutex mutex;
  std::map<std::string, ModuleData, std::less<>> modules;
};

ProcessState& process() {
  static ProcessState state;
  return state;
}

ModuleData& moduleData(std::string_view name) {
  auto& all = process().modules;
  auto it = all.find(name);
  if (it == all.end()) it = all.emplace(std::string(name), ModuleData{}).first;
  return it->second;
}

struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFilePtr = std::unique_ptr<GKeyFile, KeyFileFree>;

KeyFilePtr newKeyFile() {
  return KeyFilePtr(g_key_file_new());
}

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

std::string errorText(int error) {
  return g_strerror(error);
}

std::string directoryOf(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// XDG base directories: an empty or relative value counts as unset.
std::optional<std::string> configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config";
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::string(found->pw_dir) + "/.config";
  }
  return std::nullopt;
}

enum class FileStatus {
  Loaded,       // parsed as a key file
  Missing,      // no file yet: silently empty
  Broken,       // there, but unreadable or not a key file: kept aside by the next save
  Unavailable,  // could not be looked at now (out of descriptors, I/O error): left alone
};

struct FileRead {
  FileStatus status = FileStatus::Missing;
  KeyFilePtr keyFile = newKeyFile();
  std::string problem;
};

// Reads the store file, relative to dirFd (or AT_FDCWD with a full path). Non-blocking and
// regular files only, so that a FIFO planted in its place cannot hang the saver.
FileRead readStoreFile(int dirFd, const char* name) {
  FileRead result;
  FileDescriptor fd(openat(dirFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    const int error = errno;
    if (error == ENOENT) return result;
    result.status = (error == EACCES || error == EPERM || error == ELOOP || error == EISDIR)
                        ? FileStatus::Broken
                        : FileStatus::Unavailable;
    result.problem = errorText(error);
    return result;
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) {
    result.status = FileStatus::Unavailable;
    result.problem = errorText(errno);
    return result;
  }
  if (!S_ISREG(info.st_mode)) {
    result.status = FileStatus::Broken;
    result.problem = "not a regular file";
    return result;
  }
  std::string bytes;
  char chunk[8192];
  for (;;) {
    const ssize_t got = read(fd.get(), chunk, sizeof chunk);
    if (got > 0) {
      bytes.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      result.status = FileStatus::Unavailable;
      result.problem = errorText(errno);
      return result;
    }
  }
  // GKeyFile reads NUL bytes as line ends; a file holding any (as a crash can leave one
  // zero-filled) is not ours to trust.
  if (bytes.find('\0') != std::string::npos) {
    result.status = FileStatus::Broken;
    result.problem = "not a key file (it holds NUL bytes)";
    return result;
  }
  GError* error = nullptr;
  if (!g_key_file_load_from_data(result.keyFile.get(), bytes.data(), bytes.size(), kKeyFileFlags,
                                 &error)) {
    result.status = FileStatus::Broken;
    result.problem = error != nullptr ? error->message : "not a key file";
    g_clear_error(&error);
    result.keyFile = newKeyFile();
    return result;
  }
  result.status = FileStatus::Loaded;
  return result;
}

// GKeyFile strips the blanks before a value but keeps those after it; neither is the number's.
std::optional<std::int64_t> parseValue(std::string_view text) {
  while (!text.empty() && g_ascii_isspace(text.front())) text.remove_prefix(1);
  while (!text.empty() && g_ascii_isspace(text.back())) text.remove_suffix(1);
  return parseStrictInteger<std::int64_t>(text);
}

// A second name for an unreadable file, so that the save replacing it loses nothing. link
// never replaces an existing name, so an earlier copy is never overwritten.
std::string keepAside(const std::string& path, FileFailure* failure) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string copy = path + ".broken";
    if (attempt > 0) copy += "." + std::to_string(attempt);
    if (link(path.c_str(), copy.c_str()) == 0) return copy;
    if (errno != EEXIST) {
      *failure = FileFailure{"keeping the unreadable file as " + copy, errno};
      return "";
    }
  }
  *failure = FileFailure{"keeping the unreadable file aside: too many copies", EEXIST};
  return "";
}

// Serialises the read-modify-write of concurrent savers so that none drops another's groups.
// Best effort and bounded: the atomic rename alone already keeps every file whole.
void lockDirectory(int dirFd) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (flock(dirFd, LOCK_EX | LOCK_NB) != 0) {
    if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
      return;
    }
    std::this_thread::sleep_for(2ms);
  }
}

}  // namespace

struct ScreenSaverDefaults::State {
  std::optional<std::string> path;
  KeyFilePtr keyFile = newKeyFile();
  std::uint64_t generation = 0;
  // Keys whose unusable value this store has already logged.
  std::set<std::string, std::less<>> reported;

  void load(std::uint64_t currentGeneration) {
    generation = currentGeneration;
    reported.clear();
    path = settingsFilePath();
    if (!path) {
      keyFile = newKeyFile();
      NSLog(
          "defaultsForModuleWithName: no configuration directory (XDG_CONFIG_HOME and HOME "
          "unset, no passwd entry); using the defaults");
      return;
    }
    FileRead file = readStoreFile(AT_FDCWD, path->c_str());
    keyFile = std::move(file.keyFile);
    if (file.status == FileStatus::Broken || file.status == FileStatus::Unavailable) {
      NSLog("defaultsForModuleWithName: ignoring %s: %s; using the defaults", path->c_str(),
            file.problem.c_str());
    }
  }
};

ScreenSaverDefaults::ScreenSaverDefaults(std::string moduleName)
    : moduleName_(std::move(moduleName)), state_(std::make_unique<State>()) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(process().mutex);
    generation = moduleData(moduleName_).generation;
  }
  state_->load(generation);
}

ScreenSaverDefaults::~ScreenSaverDefaults() = default;

std::shared_ptr<ScreenSaverDefaults> ScreenSaverDefaults::defaultsForModuleWithName(
    std::string_view moduleName) {
  return std::make_shared<ScreenSaverDefaults>(std::string(moduleName));
}

void ScreenSaverDefaults::registerDefaults(const std::map<std::string, NSNumber>& defaults) {
  std::lock_guard lock(process().mutex);
  Layer& registered = moduleData(moduleName_).registered;
  for (const auto& [key, value] : defaults) registered.insert_or_assign(key, value);
}

std::optional<NSNumber> ScreenSaverDefaults::objectForKey(std::string_view key) const {
  std::lock_guard lock(process().mutex);
  const ModuleData& data = moduleData(moduleName_);
  if (auto it = data.overrides.find(key); it != data.overrides.end()) return it->second;
  if (auto it = data.pending.find(key); it != data.pending.end()) return it->second;

  if (state_->generation != data.generation) state_->load(data.generation);
  const std::string keyText(key);
  GCharPtr raw(
      g_key_file_get_value(state_->keyFile.get(), moduleName_.c_str(), keyText.c_str(), nullptr));
  if (raw) {
    if (auto value = parseValue(raw.get())) return NSNumber::numberWithLong(*value);
    if (state_->reported.insert(keyText).second) {
      // Cut and escaped: the value may be long or hold control characters.
      GCharPtr shown(g_strescape(std::string(raw.get()).substr(0, 64).c_str(), nullptr));
      NSLog("objectForKey: ignoring %s=\"%s\" in [%s] of %s: not an integer", keyText.c_str(),
            shown.get(), moduleName_.c_str(), state_->path ? state_->path->c_str() : "?");
    }
  }
  if (auto it = data.registered.find(key); it != data.registered.end()) return it->second;
  return std::nullopt;
}

std::int64_t ScreenSaverDefaults::integerForKey(std::string_view key) const {
  auto value = objectForKey(key);
  return value ? value->longLongValue() : 0;
}

std::optional<std::string> ScreenSaverDefaults::stringForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (!value) return std::nullopt;
  return std::to_string(value->longLongValue());
}

void ScreenSaverDefaults::setObject(NSNumber value, std::string_view key) {
  std::lock_guard lock(process().mutex);
  moduleData(moduleName_).pending.insert_or_assign(std::string(key), value);
}

bool ScreenSaverDefaults::synchronize() {
  std::lock_guard lock(process().mutex);
  ModuleData& data = moduleData(moduleName_);
  if (data.pending.empty()) {
    data.lastSaveFailure.reset();
    return true;
  }

  const std::optional<std::string> path = settingsFilePath();
  if (!path) {
    data.lastSaveFailure = "could not save the settings: no configuration directory";
    NSLog("synchronize: %s", data.lastSaveFailure->c_str());
    return false;
  }
  auto fail = [&](const std::string& what) {
    data.lastSaveFailure = "could not save " + *path + ": " + what;
    NSLog("synchronize: %s", data.lastSaveFailure->c_str());
    return false;
  };
  const std::string directory = directoryOf(*path);
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
    return fail("creating " + directory + ": " + errorText(errno));
  }
  FileDescriptor dirFd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() < 0) return fail("opening " + directory + ": " + errorText(errno));
  lockDirectory(dirFd.get());

  // Start from what is on disk now, so that keys and groups saved by others survive.
  FileRead current = readStoreFile(dirFd.get(), kFileName);
  if (current.status == FileStatus::Unavailable) {
    return fail("reading it: " + current.problem);
  }
  for (const auto& [key, value] : data.pending) {
    g_key_file_set_int64(current.keyFile.get(), moduleName_.c_str(), key.c_str(),
                         value.longLongValue());
  }
  gsize length = 0;
  GCharPtr contents(g_key_file_to_data(current.keyFile.get(), &length, nullptr));

  // The file is the user's own: never a device or FIFO in its place, nor another's file.
  const ReplaceRules rules{0600, NonRegularTarget::Refuse, true};
  FileFailure failure;
  auto file = AtomicFile::begin(*path, rules, &failure);
  if (!file) return fail(failure.message());
  file->write(contents.get(), length);
  std::string brokenCopy;
  if (current.status == FileStatus::Broken) {
    brokenCopy = keepAside(file->path(), &failure);
    if (brokenCopy.empty()) return fail(failure.message());
  }
  if (!file->commit(&failure)) {
    if (!brokenCopy.empty()) unlink(brokenCopy.c_str());
    return fail(failure.message());
  }
  if (!brokenCopy.empty()) {
    NSLog("synchronize: kept the unreadable %s as %s", path->c_str(), brokenCopy.c_str());
  }

  data.pending.clear();
  data.lastSaveFailure.reset();
  ++data.generation;
  state_->keyFile = std::move(current.keyFile);
  state_->path = path;
  state_->generation = data.generation;
  state_->reported.clear();
  return true;
}

std::optional<std::string> ScreenSaverDefaults::lastSaveFailure(std::string_view moduleName) {
  std::lock_guard lock(process().mutex);
  return moduleData(moduleName).lastSaveFailure;
}

void ScreenSaverDefaults::discardUnsavedEntries(std::string_view moduleName) {
  std::lock_guard lock(process().mutex);
  moduleData(moduleName).pending.clear();
}

void ScreenSaverDefaults::setOverride(std::string_view moduleName, std::string_view key,
                                      NSNumber value) {
  std::lock_guard lock(process().mutex);
  moduleData(moduleName).overrides.insert_or_assign(std::string(key), value);
}

void ScreenSaverDefaults::clearOverrides() {
  std::lock_guard lock(process().mutex);
  for (auto& [name, data] : process().modules) data.overrides.clear();
}

std::optional<std::string> ScreenSaverDefaults::settingsFilePath() {
  auto home = configHome();
  if (!home) return std::nullopt;
  return *home + "/" + kDirectoryName + "/" + kFileName;
}

void ScreenSaverDefaults::resetProcessState() {
  std::lock_guard lock(process().mutex);
  for (auto& [name, data] : process().modules) {
    // Keep the generation counting up, so that stores opened before re-read the file.
    const std::uint64_t generation = data.generation + 1;
    data = ModuleData{};
    data.generation = generation;
  }
}

}  // namespace quorvane
