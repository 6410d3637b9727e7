#include "platform/SettingsFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileDescriptor.h"

namespace quorvane {
namespace {

constexpr const char* kDirectoryName = "quorvane";
constexpr const char* kFileName = "settings.ini";
constexpr GKeyFileFlags kKeyFileFlags =
    static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);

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

SettingsFileRead notRead(SettingsFileStatus status, std::string problem) {
  SettingsFileRead result;
  result.status = status;
  result.problem = std::move(problem);
  return result;
}

// GLib's own messages quote the offending line, which may be anybody's secret (the file can be
// a link to anything): only the kind of fault is passed on.
std::string keyFileProblem(const GError* error) {
  if (error != nullptr && error->domain == G_KEY_FILE_ERROR &&
      error->code == G_KEY_FILE_ERROR_UNKNOWN_ENCODING) {
    return "not a key file (not UTF-8 text)";
  }
  return "not a key file";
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

// A second name for an unreadable file, so that the save replacing it loses nothing. link
// never replaces an existing name, so an earlier copy is never overwritten.
std::optional<std::string> keepAside(const std::string& path, std::string* problem) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string copy = path + ".broken";
    if (attempt > 0) copy += "." + std::to_string(attempt);
    if (link(path.c_str(), copy.c_str()) == 0) return copy;
    if (errno != EEXIST) {
      *problem = "keeping the unreadable file as " + copy + ": " + errorText(errno);
      return std::nullopt;
    }
  }
  *problem = "keeping the unreadable file aside: too many earlier copies beside it";
  return std::nullopt;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

std::optional<std::string> settingsFileLocation() {
  auto home = configHome();
  if (!home) return std::nullopt;
  return *home + "/" + kDirectoryName + "/" + kFileName;
}

// Non-blocking and regular files only, so that a FIFO planted in its place cannot hang the
// saver; never more than the bound is read, whatever size the file claims.
SettingsFileRead readSettingsFile(const std::string& path) {
  FileDescriptor fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    const int error = errno;
    if (error == ENOENT) return notRead(SettingsFileStatus::Missing, "");
    // Nothing about the content is known: neither broken, nor ours to replace.
    const bool refused =
        error == EACCES || error == EPERM || error == ELOOP || error == EISDIR || error == ENXIO;
    return notRead(refused ? SettingsFileStatus::Refused : SettingsFileStatus::Unavailable,
                   "cannot read it: " + errorText(error));
  }
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) {
    return notRead(SettingsFileStatus::Unavailable, "cannot read it: " + errorText(errno));
  }
  if (!S_ISREG(info.st_mode)) {
    return notRead(SettingsFileStatus::Refused, "not a regular file");
  }
  const std::string tooLarge =
      "larger than " + std::to_string(kMaxSettingsFileBytes >> 20) + " MiB, so not a settings file";
  if (static_cast<std::uint64_t>(info.st_size) > kMaxSettingsFileBytes) {
    return notRead(SettingsFileStatus::Broken, tooLarge);
  }
  std::string bytes;
  char chunk[8192];
  for (;;) {
    const ssize_t got = read(fd.get(), chunk, sizeof chunk);
    if (got > 0) {
      // It may grow while it is read.
      if (bytes.size() + static_cast<std::size_t>(got) > kMaxSettingsFileBytes) {
        return notRead(SettingsFileStatus::Broken, tooLarge);
      }
      bytes.append(chunk, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      return notRead(SettingsFileStatus::Unavailable, "cannot read it: " + errorText(errno));
    }
  }
  // GKeyFile reads NUL bytes as line ends; a file holding any (as a crash can leave one
  // zero-filled) is not ours to trust.
  if (bytes.find('\0') != std::string::npos) {
    return notRead(SettingsFileStatus::Broken, "not a key file (it holds NUL bytes)");
  }
  KeyFilePtr keyFile(g_key_file_new());
  GError* error = nullptr;
  if (!g_key_file_load_from_data(keyFile.get(), bytes.data(), bytes.size(), kKeyFileFlags,
                                 &error)) {
    SettingsFileRead result = notRead(SettingsFileStatus::Broken, keyFileProblem(error));
    g_clear_error(&error);
    return result;
  }
  SettingsFileRead result;
  result.status = SettingsFileStatus::Loaded;
  result.keyFile = std::move(keyFile);
  return result;
}

SettingsFileSave saveSettingsFile(const std::string& path,
                                  const std::function<void(GKeyFile*)>& edit) {
  SettingsFileSave result;
  auto fail = [&](std::string problem) {
    result.problem = std::move(problem);
    return std::move(result);
  };
  const std::string directory = directoryOf(path);
  if (g_mkdir_with_parents(directory.c_str(), 0700) != 0) {
    return fail("creating " + directory + ": " + errorText(errno));
  }
  FileDescriptor dirFd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) return fail("opening " + directory + ": " + errorText(errno));
  lockDirectory(dirFd.get());

  // Start from what is on disk now, so that keys and groups saved by others survive.
  SettingsFileRead current = readSettingsFile(path);
  if (current.status == SettingsFileStatus::Refused ||
      current.status == SettingsFileStatus::Unavailable) {
    return fail(current.problem + "; it is left as it is");
  }
  if (!current.keyFile) current.keyFile.reset(g_key_file_new());
  edit(current.keyFile.get());
  gsize length = 0;
  GCharPtr contents(g_key_file_to_data(current.keyFile.get(), &length, nullptr));

  // The file is the user's own: never a device or FIFO in its place, nor another's file.
  const ReplaceRules rules{0600, NonRegularTarget::Refuse, true};
  FileFailure failure;
  auto file = AtomicFile::begin(path, rules, &failure);
  if (!file) return fail(failure.message());
  file->write(contents.get(), length);
  std::optional<std::string> aside;
  if (current.status == SettingsFileStatus::Broken) {
    aside = keepAside(file->path(), &result.problem);
    if (!aside) return fail(result.problem);
  }
  if (!file->commit(&failure)) {
    // Only while the unreadable file still has its own name is the copy a spare one.
    if (aside && sameFile(*aside, file->path())) unlink(aside->c_str());
    return fail(failure.message());
  }
  result.saved = true;
  result.keptAside = aside.value_or("");
  result.keyFile = std::move(current.keyFile);
  return result;
}

}  // namespace quorvane
