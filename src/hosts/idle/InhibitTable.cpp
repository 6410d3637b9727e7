/*
 * Keeps the inhibits callers hold in two indexes that must change together: owners_ leads from a
 * cookie to its caller, callers_ from a caller to its inhibits by cookie. Adding checks both
 * limits before it touches either index. A caller with no inhibits left has no entry in callers_.
 */
#include "hosts/idle/InhibitTable.h"

namespace quorvane::idle {

// The limit counts bytes of the kept text; the ellipsis comes on top, so a cut result can be three
// bytes over. With limit 4, "abcé" (5 bytes) would split the é, so cut steps back to 3 and gives
// "abc…".
std::string boundedText(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  // Back over continuation bytes (10xxxxxx) to the start of the character the limit splits.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  constexpr std::string_view kCut = "…";
  std::string kept;
  kept.reserve(cut + kCut.size());  // no doubled capacity for the three bytes after
  kept.append(text.substr(0, cut)).append(kCut);
  return kept;
}

InhibitTable::Added InhibitTable::add(const std::string& caller, std::string_view application,
                                      std::string_view reason) {
  if (owners_.size() >= limits_.total) return {std::nullopt, Refusal::TableFull};
  const auto held = callers_.find(caller);
  // Looked up with find, since operator[] would leave a refused caller an empty entry, which any()
  // would then dereference.
  if (held != callers_.end() && held->second.size() >= limits_.perCaller)
    return {std::nullopt, Refusal::CallerFull};
  // 0 is no cookie to callers; the table holds fewer than 2^32, so a free one comes.
  while (nextCookie_ == 0 || owners_.count(nextCookie_) != 0) ++nextCookie_;
  const std::uint32_t cookie = nextCookie_++;
  owners_.emplace(cookie, caller);
  callers_[caller].emplace(cookie, Inhibit{boundedText(application, limits_.textBytes),
                                           boundedText(reason, limits_.textBytes)});
  return {cookie, Refusal::CallerFull};
}

bool InhibitTable::remove(const std::string& caller, std::uint32_t cookie) {
  const auto owner = owners_.find(cookie);
  // A cookie held by another caller is refused just like an unknown one.
  if (owner == owners_.end() || owner->second != caller) return false;
  owners_.erase(owner);
  const auto held = callers_.find(caller);
  held->second.erase(cookie);
  if (held->second.empty()) callers_.erase(held);
  return true;
}

std::size_t InhibitTable::removeCaller(const std::string& caller) {
  const auto held = callers_.find(caller);
  if (held == callers_.end()) return 0;
  const std::size_t count = held->second.size();
  // The owners go first, while the caller's entry still lists their cookies.
  for (const auto& [cookie, inhibit] : held->second) owners_.erase(cookie);
  callers_.erase(held);
  return count;
}

void InhibitTable::clear() {
  owners_.clear();
  callers_.clear();
}

// The pointer leads into the table and must not be used once that inhibit is removed.
const InhibitTable::Inhibit* InhibitTable::any() const {
  if (callers_.empty()) return nullptr;
  const auto& held = callers_.begin()->second;
  return &held.begin()->second;
}

}  // namespace quorvane::idle
