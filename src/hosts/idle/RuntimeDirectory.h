// The user's private directory for the control socket: $XDG_RUNTIME_DIR, or, where the session
// sets none (startx without logind), ${TMPDIR:-/tmp}/quorvane-UID made 0700 as tmux makes its own.
#pragma once

#include <optional>
#include <string>

namespace quorvane::idle {

// The directory, or none with why when it is not this user's alone (another owner, other users
// may enter it, a symbolic link).
std::optional<std::string> userRuntimeDirectory(std::string* why);

}  // namespace quorvane::idle
