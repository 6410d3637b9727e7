// Text shown to people: log lines and error messages.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace quorvane {

// Shows control bytes as escapes (\n, \t, \x1b; C1 controls in UTF-8 as \xc2\x9b), so that
// a message stays one line and cannot drive the terminal it is printed on. Everything else,
// UTF-8 included, passes unchanged.
std::string escapeControlBytes(std::string_view text);

// What vsnprintf makes of the format and arguments, as a string of any length.
std::string formatText(const char* format, va_list args);

}  // namespace quorvane
