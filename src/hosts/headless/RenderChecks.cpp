#include "hosts/headless/RenderChecks.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "hosts/common/ExitStatus.h"
#include "hosts/headless/EncodePipeline.h"
#include "hosts/headless/MemoryBudget.h"
#include "platform/Log.h"
#include "platform/ScreenSaverView.h"

namespace quorvane::headless {
namespace {

using Format = OutputFormat;

// The file a path names, or would name once it is made: two names of one file give the same
// identity. Character devices (/dev/null) may take several outputs, so they have none.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string leaf;  // the name in that directory, for a file not made yet
  bool operator==(const FileIdentity&) const = default;
};

// The name a write to `path` ends up under: its real name when it exists, else the name a link
// to a file not made yet points at (the file writing through it makes), else `path`.
std::string finalNameOf(std::string path) {
  for (int linksLeft = 40; linksLeft > 0; linksLeft--) {
    if (char* real = realpath(path.c_str(), nullptr)) {
      path = real;
      std::free(real);
      break;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length <= 0) break;
    target.resize(static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    path = target.front() == '/' || slash == std::string::npos ? target
                                                               : path.substr(0, slash + 1) + target;
  }
  return path;
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat info {};
  if (path == "-") {
    if (fstat(STDOUT_FILENO, &info) != 0 || S_ISCHR(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, {}};
  }
  const std::string name = finalNameOf(path);
  if (stat(name.c_str(), &info) == 0) {
    if (S_ISCHR(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, {}};
  }
  const auto slash = name.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : name.substr(0, slash));
  if (stat(directory.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino,
                      slash == std::string::npos ? name : name.substr(slash + 1)};
}

}  // namespace

int failWith(const std::string& message) {
  log::fault("%s", message.c_str());
  return kExitFailure;
}

int badOption(const std::string& message) {
  log::fault("%s", message.c_str());
  return kExitUsage;
}

int checkBeforeDrawing(const Options& options, const OutputName& name, PixelSize picture,
                       int* threads) {
  const std::string& output = name.path;
  const Format format = name.format;
  // A folder that is not there fails every frame alike: say so before drawing the first.
  const std::string first = name.pattern ? name.pattern->format(0) : output;
  if (first != "-") {
    const auto slash = first.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : first.substr(0, slash + 1);
    struct stat info {};
    const int missing = stat(folder.c_str(), &info) != 0 ? errno
                        : S_ISDIR(info.st_mode)          ? 0
                                                         : ENOTDIR;
    if (missing != 0) return failWith("cannot write '" + first + "': " + std::strerror(missing));
  }
  if (format == Format::Webp &&
      (picture.width > WEBP_MAX_DIMENSION || picture.height > WEBP_MAX_DIMENSION)) {
    return badOption("a WebP picture is at most " + std::to_string(WEBP_MAX_DIMENSION) +
                     " pixels a side, and " + std::to_string(picture.width) + "x" +
                     std::to_string(picture.height) + " is larger (PNG and GIF go to " +
                     std::to_string(kMaxSurfaceSide) + ")");
  }
  if (options.trace && format != Format::PngPerFrame) {
    const auto picturePlace = identityOf(output);
    if (picturePlace && picturePlace == identityOf(*options.trace)) {
      return badOption("--output and --trace name the same file ('" + output + "' and '" +
                       *options.trace + "')");
    }
  }
  if (options.trace && name.pattern) {
    // The one frame whose name the trace's file can have.
    const std::string traceName = finalNameOf(*options.trace);
    const std::string leaf = traceName.substr(traceName.rfind('/') + 1);
    const auto frame = name.pattern->frameNamed(leaf);
    if (frame && *frame < options.frames) {
      const std::string frameName = name.pattern->format(*frame);
      const auto framePlace = identityOf(frameName);
      if (framePlace && framePlace == identityOf(*options.trace)) {
        return badOption("--trace names the file of frame " + std::to_string(*frame) +
                         " of --output ('" + *options.trace + "' and '" + frameName + "')");
      }
    }
  }
  const auto needed = bytesNeeded(format, picture);
  const std::uint64_t available = bytesAvailable();
  if (!needed || *needed > available) {
    const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
    return failWith("a picture of " + size + " needs " +
                    (needed ? "about " + humanBytes(*needed) : "more than 16 EB") +
                    " of memory, and only " + humanBytes(available) + " is available");
  }
  // Fewer threads than asked rather than a refusal: one thread needs no more than checked.
  *threads = 1;
  if (format != Format::Png) {
    // More threads than frames, or than a machine has cores by far, would only wait.
    constexpr std::int64_t kMostThreads = 1024;
    const std::int64_t asked = options.jobs.value_or(usableCores());
    const auto fits = [&](std::int64_t n) {
      const auto more = bytesForEncoding(format, picture, static_cast<int>(n));
      return more && *more <= available - *needed;
    };
    // The most that fit: the need grows with the count.
    std::int64_t low = 1, high = std::min({asked, options.frames, kMostThreads});
    while (low < high) {
      const std::int64_t middle = (low + high + 1) / 2;
      if (fits(middle)) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    *threads = static_cast<int>(low);
  }
  return 0;
}

}  // namespace quorvane::headless
