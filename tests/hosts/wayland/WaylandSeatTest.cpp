// The seat's keymap as a compositor hands it over: a file descriptor and a size the compositor
// announces. The seat is driven directly, on a connection whose far end never answers: it makes
// no request while taking a keymap, so none is needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hosts/wayland/WaylandInput.h"
#include "hosts/wayland/XkbLog.h"
#include "support/TestSupport.h"

namespace quorvane::wayland {
namespace {

// The default keymap's text with its NUL, in a memfd of `fileSize` bytes (text beyond it cut).
int keymapFile(std::size_t* textSize, std::size_t fileSize = 0) {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text =
      keymap != nullptr ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
  int fd = -1;
  if (text != nullptr) {
    const std::string whole(text, std::strlen(text) + 1);
    *textSize = whole.size();
    if (fileSize == 0) fileSize = whole.size();
    fd = memfd_create("keymap", MFD_CLOEXEC);
    const std::size_t written = std::min(fileSize, whole.size());
    if (fd >= 0 && (write(fd, whole.data(), written) != static_cast<ssize_t>(written) ||
                    ftruncate(fd, static_cast<off_t>(fileSize)) != 0)) {
      close(fd);
      fd = -1;
    }
  }
  std::free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return fd;
}

class SeatKeymap : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
    display_ = wl_display_connect_to_fd(sockets_[0]);
    ASSERT_NE(display_, nullptr);
    auto* proxy = wl_proxy_create(reinterpret_cast<wl_proxy*>(display_), &wl_seat_interface);
    seat_ = std::make_unique<Seat>(reinterpret_cast<wl_seat*>(proxy), 1, 1, events_);
    events_.keyPressed = [this](xkb_keysym_t sym) { pressed_.push_back(sym); };
  }
  void TearDown() override {
    seat_.reset();
    if (display_ != nullptr) wl_display_disconnect(display_);
    close(sockets_[1]);
  }
  // What the A key gives: a keymap knows it, the seat's evdev fallback does not.
  xkb_keysym_t keyA() {
    pressed_.clear();
    seat_->key(KEY_A, WL_KEYBOARD_KEY_STATE_PRESSED);
    return pressed_.empty() ? XKB_KEY_VoidSymbol : pressed_.back();
  }

  int sockets_[2] = {-1, -1};
  wl_display* display_ = nullptr;
  InputEvents events_;
  std::unique_ptr<Seat> seat_;
  std::vector<xkb_keysym_t> pressed_;
};

TEST_F(SeatKeymap, TakesAKeymapWhoseFileHoldsTheAnnouncedSize) {
  std::size_t size = 0;
  const int fd = keymapFile(&size);
  ASSERT_GE(fd, 0) << "no default keymap (xkb-data)";
  testing::LogCapture log;
  seat_->keymap(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<std::uint32_t>(size));
  EXPECT_EQ(keyA(), XKB_KEY_a);
  EXPECT_TRUE(log.lines().empty());
}

// A size beyond the file would be mapped and read past its end (SIGBUS); a size of 0 has no
// text. Either is refused with one line and the seat keeps the keymap it had (here: none).
TEST_F(SeatKeymap, RefusesAnAnnouncedSizeTheFileDoesNotHold) {
  struct Case {
    const char* name;
    std::size_t fileSize;   // 0: exactly the text
    std::int64_t announce;  // bytes announced beyond the text (negative: announce 0)
    std::string line;
  };
  const Case cases[] = {
      {"one byte more than the file", 0, 1, "it announces "},
      {"a megabyte more than the file", 0, 1 << 20, "it announces "},
      {"a file cut to a page", 4096, 0, "its file holds 4096"},
      {"nothing announced", 0, -1, "it announces 0 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t size = 0;
    const int fd = keymapFile(&size, c.fileSize);
    ASSERT_GE(fd, 0) << "no default keymap (xkb-data)";
    const std::uint32_t announced =
        c.announce < 0 ? 0
                       : static_cast<std::uint32_t>(size + static_cast<std::size_t>(c.announce));
    testing::LogCapture log;
    seat_->keymap(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, announced);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("ignored the compositor's keymap"), std::string::npos)
        << log.lines()[0];
    EXPECT_NE(log.lines()[0].find(c.line), std::string::npos) << log.lines()[0];
    EXPECT_EQ(keyA(), XKB_KEY_NoSymbol) << "no keymap taken";
  }
}

TEST_F(SeatKeymap, RefusesAPipeInPlaceOfAFile) {
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
  testing::LogCapture log;
  seat_->keymap(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, pipeEnds[0], 4096);
  close(pipeEnds[1]);
  EXPECT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(keyA(), XKB_KEY_NoSymbol);
}

// A compositor handing over garbage again and again: libxkbcommon's complaints reach the log,
// a few at a time, and never standard error directly.
TEST_F(SeatKeymap, GarbageKeymapsAreLoggedAtALimitedRate) {
  const std::string garbage = "xkb_keymap { xkb_keycodes \"broken\" { <ESC> = ; }; }; }{";
  fflush(stderr);
  FILE* captured = std::tmpfile();
  ASSERT_NE(captured, nullptr);
  const int savedStderr = dup(STDERR_FILENO);
  dup2(fileno(captured), STDERR_FILENO);
  testing::LogCapture log;
  for (int i = 0; i < 200; i++) {
    const int fd = memfd_create("garbage", MFD_CLOEXEC);
    ASSERT_EQ(write(fd, garbage.c_str(), garbage.size() + 1),
              static_cast<ssize_t>(garbage.size() + 1));
    seat_->keymap(WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                  static_cast<std::uint32_t>(garbage.size() + 1));
  }
  fflush(stderr);
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  EXPECT_EQ(std::ftell(captured), 0L) << "the library wrote to standard error itself";
  std::fclose(captured);
  EXPECT_LE(log.lines().size(), static_cast<std::size_t>(LogRateLimit::kBurst));
  for (const std::string& line : log.lines())
    EXPECT_EQ(line.rfind("libxkbcommon: ", 0), 0u) << line;
  EXPECT_EQ(keyA(), XKB_KEY_NoSymbol);
}

TEST(LogRateLimit, HoldsBackABurstAndCountsItWhenTheNextWindowOpens) {
  using namespace std::chrono_literals;
  LogRateLimit limit;
  const LogRateLimit::Clock::time_point start{1h};
  std::uint64_t held = 99;
  for (int i = 0; i < LogRateLimit::kBurst; i++) {
    EXPECT_TRUE(limit.allow(start + i * 1ms, held)) << i;
    EXPECT_EQ(held, 0u);
  }
  for (int i = 0; i < 5; i++) EXPECT_FALSE(limit.allow(start + 9s, held)) << i;
  EXPECT_TRUE(limit.allow(start + LogRateLimit::kWindow, held));
  EXPECT_EQ(held, 5u) << "the five held back, counted once";
  EXPECT_TRUE(limit.allow(start + LogRateLimit::kWindow + 1ms, held));
  EXPECT_EQ(held, 0u);
}

}  // namespace
}  // namespace quorvane::wayland
