// The org.freedesktop.ScreenSaver inhibits held, by caller. Any session-bus peer may call
// Inhibit, so what the table keeps is bounded: a cap per caller and in all, and the words of
// each inhibit cut to a few hundred bytes; a caller's inhibits are dropped together in time
// proportional to their number when it leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvane::idle {

// `text` cut to at most `limit` bytes on a UTF-8 character boundary, "…" after a cut.
std::string boundedText(std::string_view text, std::size_t limit);

class InhibitTable {
 public:
  struct Limits {
    std::size_t perCaller = 64;
    std::size_t total = 1024;
    std::size_t textBytes = 256;  // the application's and the reason's, each
  };
  struct Inhibit {
    std::string application;
    std::string reason;
  };
  enum class Refusal { CallerFull, TableFull };

  explicit InhibitTable(Limits limits) : limits_(limits) {}
  InhibitTable() : InhibitTable(Limits{}) {}

  // A cookie no one else holds, or why not (a cap is reached).
  struct Added {
    std::optional<std::uint32_t> cookie;
    Refusal refusal = Refusal::CallerFull;
  };
  Added add(const std::string& caller, std::string_view application, std::string_view reason);
  // Ends `caller`'s inhibit `cookie`; false when the caller holds no such one.
  bool remove(const std::string& caller, std::uint32_t cookie);
  // Ends every inhibit of `caller`; how many there were.
  std::size_t removeCaller(const std::string& caller);
  void clear();

  const Limits& limits() const { return limits_; }
  bool empty() const { return owners_.empty(); }
  std::size_t size() const { return owners_.size(); }
  bool holds(const std::string& caller) const { return callers_.count(caller) != 0; }
  // One inhibit, to name in the log, or none.
  const Inhibit* any() const;
  // Where the cookie counter stands: it wraps after 2^32 inhibits, past cookies still held.
  void setNextCookie(std::uint32_t cookie) { nextCookie_ = cookie; }

 private:
  Limits limits_;
  std::uint32_t nextCookie_ = 1;
  std::unordered_map<std::uint32_t, std::string> owners_;  // cookie -> caller
  std::unordered_map<std::string, std::unordered_map<std::uint32_t, Inhibit>> callers_;
};

}  // namespace quorvane::idle
