// What the X server spends on a shared-memory put, by shape: per request, per row and per byte.
// Run by bench/x11-put-cost.sh on a private Xvfb; it reads the server's CPU time from /proc.
//
//   quorvane-x11-put-cost PID WIDTH HEIGHT [FRAMES [PAUSE_US [ONLY]]]
//
// Each case sends a frame of puts FRAMES times (XSync after each, as a host that waits on its
// completion does) and reports the server's CPU time per frame. The cases are shaped like a
// slide's changed strips: full-height columns of a few pixels, alone, in merged pairs and merged
// across wider gaps, and full-width rows.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

struct Rect {
  int x, y, width, height;
};

double cpuSeconds(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return 0;
  std::vector<std::string> fields;
  std::size_t at = end + 2;
  while (at < stat.size()) {
    const std::size_t next = stat.find(' ', at);
    fields.push_back(stat.substr(at, next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  if (fields.size() < 13) return 0;
  return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12])) /
         static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Columns of `width` pixels, full height, `count` of them spread evenly across the screen.
std::vector<Rect> columns(int screenWidth, int height, int count, int width) {
  std::vector<Rect> rects;
  for (int i = 0; i < count; i++) {
    const int x = static_cast<int>(static_cast<long long>(screenWidth - width) * i / count);
    rects.push_back({x, 0, width, height});
  }
  return rects;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s XSERVER_PID WIDTH HEIGHT [FRAMES [PAUSE_US [ONLY]]]\n",
                 argv[0]);
    return 2;
  }
  const int pid = std::atoi(argv[1]);
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  const int frames = argc > 4 ? std::atoi(argv[4]) : 100;
  // Microseconds between frames: 33333 lets the caches go cold as between a host's frames.
  const int pause = argc > 5 ? std::atoi(argv[5]) : 0;
  // Only the cases whose name holds this text.
  const char* only = argc > 6 ? argv[6] : nullptr;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr || !XShmQueryExtension(display)) {
    std::fprintf(stderr, "error: no display with MIT-SHM\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const Window window =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), 0, 0, 0);
  XMapWindow(display, window);
  const GC gc = XCreateGC(display, window, 0, nullptr);
  XShmSegmentInfo info{};
  XImage* image = XShmCreateImage(display, visual, 24, ZPixmap, nullptr, &info,
                                  static_cast<unsigned>(width), static_cast<unsigned>(height));
  const std::size_t stride = static_cast<std::size_t>(image->bytes_per_line);
  info.shmid = shmget(IPC_PRIVATE, stride * static_cast<std::size_t>(height), IPC_CREAT | 0600);
  info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  info.readOnly = False;
  XShmAttach(display, &info);
  XSync(display, False);
  shmctl(info.shmid, IPC_RMID, nullptr);
  std::memset(image->data, 0x40, stride * static_cast<std::size_t>(height));
  XShmPutImage(display, window, gc, image, 0, 0, 0, 0, static_cast<unsigned>(width),
               static_cast<unsigned>(height), False);
  XSync(display, False);

  struct Case {
    std::string name;
    std::vector<Rect> rects;
    // Columns whose rows are all alike: only their first row is put, into a one-row tile, and
    // the server fills the columns with it.
    bool tiled = false;
  };
  const Pixmap tile = XCreatePixmap(display, window, static_cast<unsigned>(width), 1, 24);
  XGCValues tileValues{};
  tileValues.fill_style = FillTiled;
  tileValues.tile = tile;
  tileValues.graphics_exposures = False;
  const GC tileGc =
      XCreateGC(display, window, GCFillStyle | GCTile | GCGraphicsExposures, &tileValues);
  std::vector<Case> cases;
  cases.push_back({"empty frame (XSync only)", {}});
  cases.push_back({"1 request 1x1", {{0, 0, 1, 1}}});
  cases.push_back({"2000 requests 4x1", {}});
  for (int i = 0; i < 2000; i++)
    cases.back().rects.push_back({(i * 97) % (width - 4), i % height, 4, 1});
  for (const int count : {8, 16, 40, 100}) {
    for (const int w : {3, 10}) {
      cases.push_back({std::to_string(count) + " columns " + std::to_string(w) + "px",
                       columns(width, height, count, w)});
    }
  }
  // The same columns cut into slices of a few rows, all columns of one slice before the next:
  // the server then visits each row's pages once per slice rather than once per column.
  for (const int count : {8, 50}) {
    for (const int slice : {16, 64, 256}) {
      Case c{std::to_string(count) + " columns 7px, " + std::to_string(slice) + "-row slices", {}};
      const std::vector<Rect> whole = columns(width, height, count, 7);
      for (int y = 0; y < height; y += slice) {
        for (const Rect& r : whole)
          c.rects.push_back({r.x, y, r.width, std::min(slice, height - y)});
      }
      cases.push_back(c);
    }
    cases.push_back({std::to_string(count) + " columns 7px", columns(width, height, count, 7)});
  }
  for (const int w : {16, 32, 64, 128, 256, 512}) {
    cases.push_back({"8 columns " + std::to_string(w) + "px", columns(width, height, 8, w)});
  }
  for (const int count : {8, 50}) {
    cases.push_back(
        {std::to_string(count) + " columns 7px, tiled", columns(width, height, count, 7), true});
  }
  // Neighbouring strips some way apart, sent apart or as one wider put: where joining pays.
  for (const int gap : {16, 32, 48, 64, 96}) {
    Case apart{"25 pairs 7px, " + std::to_string(gap) + "px apart", {}};
    Case joined{"25 pairs 7px, " + std::to_string(gap) + "px joined", {}};
    for (const Rect& r : columns(width, height, 25, 14 + gap)) {
      apart.rects.push_back({r.x, 0, 7, height});
      apart.rects.push_back({r.x + 7 + gap, 0, 7, height});
      joined.rects.push_back(r);
    }
    cases.push_back(apart);
    cases.push_back(joined);
  }
  // Strips of full rows a row or two apart, as a slide upward gives: apart, or one put each pair.
  for (const int gap : {1, 2, 4}) {
    Case apart{"8 row pairs, " + std::to_string(gap) + " rows apart", {}};
    Case joined{"8 row pairs, " + std::to_string(gap) + " rows joined", {}};
    for (int i = 0; i < 8; i++) {
      const int y = i * (height / 8);
      apart.rects.push_back({0, y, width, 3});
      apart.rects.push_back({0, y + 3 + gap, width, 3});
      joined.rects.push_back({0, y, width, 6 + gap});
    }
    cases.push_back(apart);
    cases.push_back(joined);
  }
  cases.push_back({"16 rows full width", {}});
  for (int i = 0; i < 16; i++) cases.back().rects.push_back({0, i * (height / 16), width, 1});
  cases.push_back({"1 request 10 rows full width", {{0, 0, width, 10}}});
  cases.push_back({"1 request whole", {{0, 0, width, height}}});

  std::printf("%-30s %9s %7s %9s %12s\n", "case", "requests", "rows", "MB", "server us/frame");
  for (const Case& c : cases) {
    if (only != nullptr && c.name.find(only) == std::string::npos) continue;
    long long rows = 0, pixels = 0;
    for (const Rect& r : c.rects)
      rows += r.height, pixels += static_cast<long long>(r.width) * r.height;
    const double before = cpuSeconds(pid);
    // At least a second of the server's time, for the clock ticks of /proc.
    int f = 0;
    for (; f < frames || (pause == 0 && cpuSeconds(pid) - before < 1.0 && f < 100 * frames); f++) {
      // Touch the pixels as a host that just drew them would.
      for (const Rect& r : c.rects) {
        for (int y = r.y; y < r.y + r.height; y++) {
          std::memset(image->data + static_cast<std::size_t>(y) * stride +
                          static_cast<std::size_t>(r.x) * 4,
                      f & 0xff, static_cast<std::size_t>(r.width) * 4);
        }
      }
      if (c.tiled) {
        std::vector<XRectangle> fills;
        for (const Rect& r : c.rects) {
          XShmPutImage(display, tile, gc, image, r.x, r.y, r.x, 0, static_cast<unsigned>(r.width),
                       1, False);
          fills.push_back({static_cast<short>(r.x), static_cast<short>(r.y),
                           static_cast<unsigned short>(r.width),
                           static_cast<unsigned short>(r.height)});
        }
        XFillRectangles(display, window, tileGc, fills.data(), static_cast<int>(fills.size()));
      } else {
        for (const Rect& r : c.rects) {
          XShmPutImage(display, window, gc, image, r.x, r.y, r.x, r.y,
                       static_cast<unsigned>(r.width), static_cast<unsigned>(r.height), False);
        }
      }
      XSync(display, False);
      if (pause > 0) usleep(static_cast<useconds_t>(pause));
    }
    const double after = cpuSeconds(pid);
    std::printf("%-30s %9zu %7lld %9.3f %12.1f\n", c.name.c_str(), c.rects.size(), rows,
                static_cast<double>(pixels) * 4 / 1e6, (after - before) / f * 1e6);
    std::fflush(stdout);
  }
  XShmDetach(display, &info);
  shmdt(info.shmaddr);
  XCloseDisplay(display);
  return 0;
}
