/*
 * Carries command-line values into state shared by the whole process: the store's overrides, the
 * log switches and the random() generator. Entropy is asked for only when no seed was given, and
 * the seed is logged either way, so a run can be repeated with --seed.
 */
#include "hosts/common/ApplyOptions.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "platform/FileDescriptor.h"
#include "platform/Foundation.h"
#include "platform/Log.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/Settings.h"

namespace quorvane {
namespace {

std::uint32_t entropySeed() {
  std::uint32_t seed = 0;
  // A failed or short read is not accepted as a seed; it moves on to the next source.
  if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
  if (const FileDescriptor urandom{open("/dev/urandom", O_RDONLY | O_CLOEXEC)}) {
    if (read(urandom.get(), &seed, sizeof seed) == static_cast<ssize_t>(sizeof seed)) return seed;
  }
  // No entropy source at all: still a different seed each run.
  return static_cast<std::uint32_t>(std::time(nullptr)) ^
         (static_cast<std::uint32_t>(getpid()) << 16);
}

}  // namespace

std::uint32_t applyOptions(const Options& options) {
  // An option that was not given sets no override for its key.
  if (options.animationType) {
    ScreenSaverDefaults::setOverride(MyModuleName, kAnimationTypeKey,
                                     NSNumber::numberWithLong(*options.animationType));
  }
  if (options.barCount) {
    ScreenSaverDefaults::setOverride(MyModuleName, kBarCountKey,
                                     NSNumber::numberWithLong(*options.barCount));
  }
  if (options.colorSchemeType) {
    ScreenSaverDefaults::setOverride(MyModuleName, kColorSchemeTypeKey,
                                     NSNumber::numberWithLong(*options.colorSchemeType));
  }
  // Set before the seed is logged, so that --quiet already covers that line.
  log::setQuiet(options.quiet);
  log::setVerbose(options.verbose);
  const std::uint32_t seed = options.seed ? *options.seed : entropySeed();
  srandom(seed);
  NSLog("seed: %u", seed);
  return seed;
}

}  // namespace quorvane
