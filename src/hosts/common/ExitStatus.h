// The exit statuses of every program and mode, the same status for the same situation on every
// host; --help and the manual pages quote this table.
#pragma once

namespace quorvane {

enum ExitStatus : int {
  // A normal end: a key, a click, the window closed or destroyed, every file written.
  kExitSuccess = 0,
  // Lost while running: the display or compositor went away; an output that cannot be written;
  // a picture that would not fit in memory.
  kExitFailure = 1,
  // Unusable before anything ran: a bad command line, a display or compositor that cannot be
  // reached or lacks what the mode needs, a window that is not there, a view that cannot be
  // made or cannot follow a change.
  kExitUsage = 2,
};

}  // namespace quorvane
