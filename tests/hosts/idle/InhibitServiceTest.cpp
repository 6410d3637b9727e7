// The org.freedesktop.ScreenSaver inhibits this process serves, against callers on a private
// bus: what one caller may hold, what is kept of its words, its inhibits dropped when it
// leaves, cookies after the counter wraps, and a desktop service that takes the name later.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "hosts/idle/IdleTestSupport.h"
#include "hosts/idle/InhibitTable.h"
#include "hosts/idle/ScreenSaverService.h"
#include "support/TestSupport.h"

namespace quorvane::idle {
namespace {

using testing::LogCapture;
using testing::PrivateBus;
using namespace std::chrono_literals;

// The first three tests call InhibitTable and boundedText directly, with no bus; the rest drive a
// ScreenSaverService through D-Bus from client connections. In those, service and callers share
// the test's thread, so a reply or a caller's departure takes effect only while spin() runs the
// default main context. Such a test calls serve() first, sends its calls with inhibit() or send(),
// and spins until the state it expects is there. callers_ owns the client connections, and
// released_ counts the runs of the service's callback.
TEST(InhibitTable, WordsAreCutOnACharacterBoundary) {
  struct Case {
    std::string text;
    // Counted in bytes, and the ellipsis added after a cut is not counted: nine digits at limit 8
    // come back as eight digits and "…", 11 bytes.
    std::size_t limit;
    std::string kept;
  };
  // In "12345€xy" the "€" fills bytes 6 to 8 and just fits a limit of 8; in "123456€x" it would
  // end at byte 9, so six bytes are kept. At limit 2 not even the first "€" fits and only the
  // ellipsis is left.
  const Case cases[] = {
      {"vlc", 8, "vlc"},
      {"12345678", 8, "12345678"},
      {"123456789", 8, "12345678…"},
      // "é" is two bytes and "€" three: a cut inside one keeps the whole character out.
      {"1234567é", 8, "1234567…"},
      {"123456€x", 8, "123456…"},
      {"12345€xy", 8, "12345€…"},
      {"€€€", 2, "…"},
  };
  for (const Case& c : cases) EXPECT_EQ(boundedText(c.text, c.limit), c.kept) << c.text;
}

TEST(InhibitTable, CapsPerCallerAndInAllAndCookiesStayDistinct) {
  InhibitTable table({.perCaller = 3, .total = 5, .textBytes = 16});
  std::set<std::uint32_t> cookies;
  for (int i = 0; i < 3; ++i) cookies.insert(*table.add(":1.1", "a", "r").cookie);
  const auto full = table.add(":1.1", "a", "r");
  EXPECT_FALSE(full.cookie);
  EXPECT_EQ(full.refusal, InhibitTable::Refusal::CallerFull);
  cookies.insert(*table.add(":1.2", "b", "r").cookie);
  cookies.insert(*table.add(":1.3", "c", "r").cookie);
  // 3 + 1 + 1 inhibits fill the total of 5. This caller holds none, so the refusal can only come
  // from the table's cap, not from its own.
  const auto over = table.add(":1.4", "d", "r");
  EXPECT_FALSE(over.cookie);
  EXPECT_EQ(over.refusal, InhibitTable::Refusal::TableFull);
  // The set drops duplicates, so five entries mean that no cookie was given twice.
  EXPECT_EQ(cookies.size(), 5u);
  EXPECT_FALSE(cookies.count(0));

  // Another caller's cookie is not this one's to end.
  const std::uint32_t theirs = *cookies.rbegin();
  EXPECT_FALSE(table.remove(":1.1", theirs));
  // Still three: the refused remove above took nothing away.
  EXPECT_EQ(table.removeCaller(":1.1"), 3u);
  EXPECT_FALSE(table.holds(":1.1"));
  EXPECT_EQ(table.size(), 2u);
  // With 2 of 5 held in all and none by this caller, both caps have room again.
  EXPECT_TRUE(table.add(":1.1", "a", "r").cookie);
}

TEST(InhibitTable, TheCounterWrapsPastCookiesStillHeld) {
  InhibitTable table;
  const std::uint32_t first = *table.add(":1.1", "a", "r").cookie;
  const std::uint32_t second = *table.add(":1.2", "b", "r").cookie;
  // 2^32 inhibits later the counter comes round to the ones still held, and to 0.
  table.setNextCookie(UINT32_MAX);
  EXPECT_EQ(table.add(":1.3", "c", "r").cookie, UINT32_MAX);
  // Adding one to UINT32_MAX gives 0, so the table has to pass over that and over any value that
  // first or second still holds.
  const std::uint32_t wrapped = *table.add(":1.3", "c", "r").cookie;
  EXPECT_NE(wrapped, 0u);
  EXPECT_NE(wrapped, first);
  EXPECT_NE(wrapped, second);
  // Both can still be ended by their own callers, so the wrap has not overwritten their entries.
  EXPECT_TRUE(table.remove(":1.1", first));
  EXPECT_TRUE(table.remove(":1.2", second));
}

// The service on one connection of a private bus; callers on others, their calls answered
// while the test runs the default main context.
class InhibitServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORVANE_REQUIRE(bus_.running(), "no dbus-daemon");
    serverBus_ = bus_.connect();
    ASSERT_NE(serverBus_, nullptr);
  }
  void TearDown() override {
    // The service goes before serverBus_, the connection it was built on, is released.
    service_.reset();
    for (GDBusConnection* c : callers_) closeCaller(c);
    if (serverBus_ != nullptr) g_object_unref(serverBus_);
  }

  void serve(InhibitTable::Limits limits = {}) {
    service_ = std::make_unique<ScreenSaverService>(
        serverBus_, [this] { ++released_; }, limits);
    ASSERT_TRUE(spin([&] { return service_->serving(); }));
  }
  // Each call opens a new connection with a bus name of its own, so the service counts it as
  // another caller. The fixture keeps ownership.
  GDBusConnection* caller() {
    callers_.push_back(bus_.connect());
    return callers_.back();
  }
  // Takes the pointer by reference and nulls it. A test that closes a caller early must pass the
  // slot in callers_, not a copy, or TearDown would close the connection a second time.
  static void closeCaller(GDBusConnection*& c) {
    if (c == nullptr) return;
    // The close is what makes the bus see the caller leave; dropping a reference alone would not,
    // if another were still held.
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    c = nullptr;
  }

  // Must stay at its address until done is set, as the pending call writes through a raw pointer
  // to it. An empty error means success; a cookie of 0 means that none came back.
  struct Reply {
    std::atomic<bool> done{false};
    std::uint32_t cookie = 0;
    std::string error;
  };
  // Sends Inhibit (or UnInhibit with `cookie`) without waiting; the reply lands in `into`.
  static void send(GDBusConnection* c, Reply& into, const std::string& application,
                   const std::string& reason, std::optional<std::uint32_t> cookie = {}) {
    GVariant* args = cookie ? g_variant_new("(u)", *cookie)
                            : g_variant_new("(ss)", application.c_str(), reason.c_str());
    g_dbus_connection_call(
        c, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
        "org.freedesktop.ScreenSaver", cookie ? "UnInhibit" : "Inhibit", args, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 60000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* reply = static_cast<Reply*>(data);
          GError* error = nullptr;
          GVariant* value =
              g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
          if (value == nullptr) {
            // For an error sent by the service, GLib puts the D-Bus error name into the message,
            // which lets a test search for "LimitsExceeded".
            reply->error = error->message;
            g_error_free(error);
          } else {
            // Only Inhibit answers with a cookie. Reading an UnInhibit reply as "(u)" would be a
            // type error.
            if (g_variant_is_of_type(value, G_VARIANT_TYPE("(u)")))
              g_variant_get(value, "(u)", &reply->cookie);
            g_variant_unref(value);
          }
          // Set last, so that whoever sees it finds the cookie or the error filled in.
          reply->done = true;
        },
        &into);
  }
  // `count` inhibits of one caller; their replies.
  std::unique_ptr<Reply[]> inhibit(GDBusConnection* c, std::size_t count,
                                   const std::string& application = "player",
                                   const std::string& reason = "video") {
    // All calls are sent before any is waited for, so the service meets them as a burst. The array
    // never moves its elements, and once all replies are in, a test may drop it.
    auto replies = std::make_unique<Reply[]>(count);
    for (std::size_t i = 0; i < count; ++i) send(c, replies[i], application, reason);
    EXPECT_TRUE(spin([&] {
      for (std::size_t i = 0; i < count; ++i)
        if (!replies[i].done) return false;
      return true;
    }));
    return replies;
  }
  static bool spin(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Does not block, so the deadline is still checked when no event arrives.
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  PrivateBus bus_;
  GDBusConnection* serverBus_ = nullptr;
  std::vector<GDBusConnection*> callers_;
  std::unique_ptr<ScreenSaverService> service_;
  int released_ = 0;
};

TEST_F(InhibitServiceTest, ACallerThatLeavesTakesAllItsInhibitsAndOnlyThose) {
  serve();
  GDBusConnection* stays = caller();
  GDBusConnection* leaves = caller();
  inhibit(stays, 1, "stays", "music");
  inhibit(leaves, 50, "leaves", "video");
  EXPECT_EQ(service_->held(), 51u);
  // The slot of `leaves`, the caller added last.
  closeCaller(callers_.back());
  ASSERT_TRUE(spin([&] { return service_->held() == 1; }));
  EXPECT_EQ(service_->inhibitor(), "stays (music)");
  // One inhibit is still held: the callback runs when the last one goes, not for each caller that
  // leaves.
  EXPECT_EQ(released_, 0);
  closeCaller(callers_.front());
  ASSERT_TRUE(spin([&] { return service_->held() == 0; }));
  EXPECT_EQ(released_, 1);
}

TEST_F(InhibitServiceTest, ACallerAtItsCapIsRefusedWithOneLine) {
  LogCapture log;
  serve({.perCaller = 4, .total = 6, .textBytes = 256});
  GDBusConnection* greedy = caller();
  auto replies = inhibit(greedy, 10);
  int refused = 0;
  for (int i = 0; i < 10; ++i)
    refused += replies[i].error.find("LimitsExceeded") != std::string::npos;
  EXPECT_EQ(refused, 6);
  EXPECT_EQ(service_->held(), 4u);
  // Another caller still gets its own, up to the table's cap.
  auto others = inhibit(caller(), 3);
  EXPECT_NE(others[0].cookie, 0u);
  EXPECT_NE(others[2].error, "");
  std::size_t lines = 0;
  for (const std::string& line : log.lines())
    lines += line.find("refusing more") != std::string::npos;
  // One line for the six refusals at the caller's cap, one for the single refusal at the table's.
  EXPECT_EQ(lines, 2u) << ::testing::PrintToString(log.lines());
}

TEST_F(InhibitServiceTest, HugeWordsAreKeptAndLoggedCut) {
  serve();
  const std::string application(1 << 20, 'a');
  const std::string reason = std::string(300, 'r') + "€";
  inhibit(caller(), 1, application, reason);
  const std::string named = service_->inhibitor();
  // The exact size is 521 bytes: twice 256 of text, two ellipses of 3 bytes, and " (" and ")".
  EXPECT_LT(named.size(), 600u);
  EXPECT_EQ(named, std::string(256, 'a') + "… (" + std::string(256, 'r') + "…)");
}

TEST_F(InhibitServiceTest, CookiesAfterTheWrapAreNotOnesStillHeld) {
  serve();
  GDBusConnection* first = caller();
  auto held = inhibit(first, 1);
  // Points the counter at a cookie in use, as a full wrap would, without 2^32 calls.
  service_->setNextCookie(held[0].cookie);
  auto next = inhibit(caller(), 1);
  ASSERT_NE(next[0].cookie, 0u);
  EXPECT_NE(next[0].cookie, held[0].cookie);
  // The first caller's inhibit is still its own to end.
  Reply ended;
  send(first, ended, "", "", held[0].cookie);
  ASSERT_TRUE(spin([&] { return ended.done.load(); }));
  EXPECT_EQ(ended.error, "");
  EXPECT_EQ(service_->held(), 1u);
}

TEST_F(InhibitServiceTest, ADesktopServiceMayTakeTheNameAndTheInhibitsGoWithIt) {
  LogCapture log;
  serve();
  inhibit(caller(), 2);
  GDBusConnection* desktop = caller();
  // Blocking is fine here: the bus daemon answers RequestName, not the service, which would need
  // this thread.
  GVariant* reply = g_dbus_connection_call_sync(
      desktop, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName",
      g_variant_new("(su)", "org.freedesktop.ScreenSaver",
                    2u | 4u /* REPLACE_EXISTING | DO_NOT_QUEUE */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  std::uint32_t result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  EXPECT_EQ(result, 1u);  // PRIMARY_OWNER
  // The service learns of the loss from a bus signal, so the context has to run first.
  ASSERT_TRUE(spin([&] { return !service_->serving(); }));
  EXPECT_EQ(service_->held(), 0u);
  // Two inhibits went, but the callback ran once for both.
  EXPECT_EQ(released_, 1);
  EXPECT_EQ(log.count("idle: another service took org.freedesktop.ScreenSaver; its inhibits are "
                      "theirs now"),
            1u)
      << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace quorvane::idle
