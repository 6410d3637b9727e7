// What a host does with the parsed command line before it makes its first view.
#pragma once

#include <cstdint>

#include "hosts/common/Options.h"

namespace quorvane {

// Each host's entry point calls this once, before it makes a view (main does not).
// Puts the one-run settings into the store's overlay, turns the stderr copy of the log off for
// --quiet, and seeds random(): with --seed when given, else from the system's entropy. Logs
// "seed: N" and returns the seed used.
std::uint32_t applyOptions(const Options& options);

}  // namespace quorvane
