/*
 * Lays out one help entry by greedy word wrap, with `at` holding the column reached on the current
 * line.
 */
#include "hosts/common/CommandLine.h"

namespace quorvane::cli {

void appendHelpRow(std::string& out, std::string label, std::string_view help, std::size_t width) {
  constexpr std::size_t kColumn = 22;
  out += "  " + label;
  std::size_t at = 2 + label.size();
  // A label of 18 characters ends at column 20 and shares its line; one of 19 sends the help to
  // the next.
  if (at + 2 > kColumn) {
    out += '\n';
    at = 0;
  }
  bool first = true;
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find(' ', start);
    if (end == std::string_view::npos) end = help.size();
    const std::string_view word = help.substr(start, end - start);
    if (first || at + 1 + word.size() > width) {
      if (!first) out += '\n', at = 0;
      out.append(kColumn - at, ' ');
      at = kColumn;
    } else {
      out += ' ';
      at++;
    }
    out += word;
    at += word.size();
    first = false;
    start = end + 1;
  }
  out += '\n';
}

}  // namespace quorvane::cli
