// `quorvane render`: one view drawn without a display, as fast as it goes, to image files and an
// optional trace of every fill.
#pragma once

#include "hosts/common/Options.h"

namespace quorvane::headless {

// Runs the whole render; returns the exit status: 0, 1 when an output cannot be written or the
// picture would not fit in memory, 2 for an --output that names no picture it can write
// (checked before drawing: the extension, the %d pattern), a size beyond the format or one file
// named for both the picture and the trace. Ended by a signal, it ends by that signal.
// Prints one line naming what it wrote, on standard output (standard error when the trace goes
// to standard output).
int render(const Options& options);

}  // namespace quorvane::headless
