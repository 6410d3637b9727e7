// The idle watcher's inhibit table: the time to drop every inhibit of a caller that leaves, set
// beside the way it was first written (each inhibit dropped with a rescan of the whole table for
// what its caller still holds), and the memory the table holds at its caps with words at their
// limit. Run it by hand: build/<dir>/bin/quorvane-inhibit-bench [COUNT].
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "hosts/idle/InhibitTable.h"

namespace {

using quorvane::idle::InhibitTable;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One caller's `count` inhibits, then the caller leaves: the table's drop, in ms.
double tableDrop(std::size_t count) {
  InhibitTable table({.perCaller = count, .total = count + 1, .textBytes = 256});
  for (std::size_t i = 0; i < count; ++i) table.add(":1.7", "player", "video");
  const auto start = Clock::now();
  table.removeCaller(":1.7");
  return msSince(start);
}

// The first way: a map by cookie, and after each erase a scan for the caller's others.
double rescanDrop(std::size_t count) {
  struct Inhibit {
    std::string sender, application, reason;
  };
  std::map<std::uint32_t, Inhibit> inhibits;
  for (std::uint32_t i = 1; i <= count; ++i) inhibits[i] = {":1.7", "player", "video"};
  const auto start = Clock::now();
  for (auto it = inhibits.begin(); it != inhibits.end();) {
    const std::string caller = it->second.sender;
    it = inhibits.erase(it);
    bool holds = false;
    for (const auto& [cookie, inhibit] : inhibits) holds = holds || inhibit.sender == caller;
    if (!holds) break;
  }
  return msSince(start);
}

std::size_t heapInUse() {
  return mallinfo2().uordblks;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  std::printf("drop of one caller's inhibits (ms):\n");
  std::printf("%10s %12s %12s %10s\n", "inhibits", "table", "rescan", "ratio");
  for (const std::size_t n : {std::size_t{5000}, std::size_t{10000}, std::size_t{20000}}) {
    const double table = tableDrop(n);
    const double rescan = rescanDrop(n);
    std::printf("%10zu %12.3f %12.1f %10.0f\n", n, table, rescan, rescan / table);
  }
  std::printf("%10zu %12.3f %12s\n", count, tableDrop(count), "-");

  // At its caps, every word at its limit: what any number of callers can make it hold.
  const InhibitTable::Limits limits;
  const std::string longest(limits.textBytes + 100, 'x');
  const std::size_t before = heapInUse();
  {
    InhibitTable table(limits);
    std::size_t held = 0;
    for (std::size_t caller = 0; held < limits.total; ++caller) {
      const std::string name = ":1." + std::to_string(100000 + caller);
      for (std::size_t i = 0; i < limits.perCaller && held < limits.total; ++i, ++held)
        table.add(name, longest, longest);
    }
    std::printf("at its caps (%zu inhibits, %zu per caller, words of %zu bytes): %.0f KiB\n",
                table.size(), limits.perCaller, limits.textBytes,
                static_cast<double>(heapInUse() - before) / 1024.0);
  }
  return 0;
}
