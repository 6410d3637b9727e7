#include "hosts/headless/MemoryBudget.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace quorvane::headless {
namespace {

// A value in kB from a "Name:   123 kB" line of a /proc file; none when it is not there.
std::optional<std::uint64_t> procKilobytes(const char* file, const std::string& name) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) {
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return std::nullopt;
}

// The room left under a limit for what the process already uses (`used`, kB of /proc/self).
std::uint64_t roomUnder(int resource, const char* used) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  const std::uint64_t taken = procKilobytes("/proc/self/status", used).value_or(0) * 1024;
  return limit.rlim_cur > taken ? limit.rlim_cur - taken : 0;
}

// The first number in a file ("max", a missing or unreadable file: none).
std::optional<std::uint64_t> numberIn(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text) || text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  return std::strtoull(text.c_str(), nullptr, 10);
}

std::uint64_t roomUnderLimit(const std::string& directory, const char* limitFile,
                             const char* usageFile) {
  const auto limit = numberIn(directory + "/" + limitFile);
  if (!limit) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t used = numberIn(directory + "/" + usageFile).value_or(0);
  return *limit > used ? *limit - used : 0;
}

}  // namespace

std::uint64_t roomInControlGroups(const std::string& procSelfCgroup, const std::string& root) {
  std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
  std::istringstream lines(procSelfCgroup);
  for (std::string line; std::getline(lines, line);) {
    // hierarchy-id:controllers:path
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      // v2: every level's limit holds, up to the root of the hierarchy.
      while (true) {
        room = std::min(room, roomUnderLimit(root + path, "memory.max", "memory.current"));
        if (path.empty() || path == "/") break;
        path = path.substr(0, path.rfind('/'));
      }
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      room = std::min(room, roomUnderLimit(root + "/memory" + path, "memory.limit_in_bytes",
                                           "memory.usage_in_bytes"));
    }
  }
  return room;
}

std::optional<std::uint64_t> bytesNeeded(Options::OutputFormat format, PixelSize size) {
  // Whole bytes a pixel, rounded up from the measurements, and room for the rest of the program.
  std::uint64_t perPixel = 5;
  if (format == Options::OutputFormat::Gif) perPixel = 14;
  if (format == Options::OutputFormat::Webp) perPixel = 31;
  constexpr std::uint64_t kBase = 16u << 20;
  std::uint64_t pixels = 0, bytes = 0, total = 0;
  if (size.width < 0 || size.height < 0 ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(size.width),
                             static_cast<std::uint64_t>(size.height), &pixels) ||
      __builtin_mul_overflow(pixels, perPixel, &bytes) ||
      __builtin_add_overflow(bytes, kBase, &total)) {
    return std::nullopt;
  }
  return total;
}

std::size_t framesInFlight(int threads) {
  if (threads <= 1) return 1;
  return static_cast<std::size_t>(threads) + static_cast<std::size_t>(threads) / 2;
}

std::optional<std::uint64_t> bytesForEncoding(Options::OutputFormat format, PixelSize size,
                                              int threads) {
  if (threads <= 1) return 0;
  // A frame's copy (4 bytes a pixel) and its encoding: a PNG up to 3 bytes a pixel, a GIF
  // frame's indices and LZW output up to 2.5, a WebP frame's picture and libwebp's lossless
  // encoder about 10 (measured at 3840x2160: 13 a frame being encoded); rounded up.
  std::uint64_t perPixel = 8;
  if (format == Options::OutputFormat::Gif) perPixel = 7;
  if (format == Options::OutputFormat::Webp) perPixel = 16;
  // A thread's stack, and under an address-space limit the arena glibc's malloc reserves for
  // it (64 MiB, twice that while it aligns one): address space, not memory, but RLIMIT_AS
  // counts it.
  std::uint64_t perThread = 8u << 20;
  rlimit space{};
  if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) perThread += 128u << 20;
  std::uint64_t pixels = 0, frame = 0, frames = 0, total = 0;
  if (size.width < 0 || size.height < 0 ||
      __builtin_mul_overflow(static_cast<std::uint64_t>(size.width),
                             static_cast<std::uint64_t>(size.height), &pixels) ||
      __builtin_mul_overflow(pixels, perPixel, &frame) ||
      __builtin_mul_overflow(frame, framesInFlight(threads), &frames) ||
      __builtin_add_overflow(frames, perThread * static_cast<std::uint64_t>(threads), &total)) {
    return std::nullopt;
  }
  return total;
}

std::uint64_t bytesAvailable() {
  std::uint64_t room = std::min(roomUnder(RLIMIT_AS, "VmSize"), roomUnder(RLIMIT_DATA, "VmData"));
  std::ifstream cgroups("/proc/self/cgroup");
  std::stringstream text;
  text << cgroups.rdbuf();
  room = std::min(room, roomInControlGroups(text.str(), "/sys/fs/cgroup"));
  const auto available = procKilobytes("/proc/meminfo", "MemAvailable");
  if (available) {
    const std::uint64_t swap = procKilobytes("/proc/meminfo", "SwapFree").value_or(0);
    room = std::min(room, (*available + swap) * 1024);
  }
  return room;
}

std::string humanBytes(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1000 && unit + 1 < std::size(kUnits)) value /= 1000, unit++;
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
  return text;
}

}  // namespace quorvane::headless
