// What `quorvane render` refuses before it draws: outputs it could not write, files named
// twice, pictures too large for their format or for memory; and the one line each refusal is.
#pragma once

#include <string>

#include "hosts/common/Options.h"
#include "hosts/headless/OutputName.h"
#include "platform/PixelRect.h"

namespace quorvane::headless {

// Logs the message as the fault it is and gives the exit status: an output that cannot be
// written (kExitFailure), or a bad command line (kExitUsage).
int failWith(const std::string& message);
int badOption(const std::string& message);

// Refusals that need no frame drawn: the status to exit with, or 0. Sets `threads` to the
// encoding threads whose frames in flight fit in memory, at most the --jobs asked.
int checkBeforeDrawing(const Options& options, const OutputName& name, PixelSize picture,
                       int* threads);

}  // namespace quorvane::headless
