// The floor of presenting Quorvane's frames on Wayland: a client that does nothing but commit,
// frame by frame, the damage rectangles Quorvane sent (read from a trace), as solid fills.
//
//   quorvane-floor-client shm BUFFERS TRACE   full-size wl_shm buffers (1 or 2); each frame fills
//                                             its rectangles (and, with 2, the last frame's too,
//                                             which the other buffer lacks) and damages them
//   quorvane-floor-client row BUFFERS TRACE   a buffer one row high, stretched by wp_viewporter to
//                                             the surface: each frame writes only the columns of
//                                             its rectangles in that row and damages them
//
// TRACE has one line per frame, "x,y,w,h x,y,w,h ..." in buffer pixels; the client plays it in a
// loop. Frames go on a 30 Hz grid, each held until the compositor has shown the last (its frame
// callback), as Quorvane paces them. The surface is a fullscreen layer-shell overlay where the
// compositor offers layer-shell, else a fullscreen xdg toplevel, on the first output, as
// Quorvane's saver is. The row client stands for full-height bands only (slide right): it ignores
// the rectangles' rows.
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

// Upper bound on BUFFERS; main checks the argument against it before it indexes the pool array,
// which has this length.
enum { kMaxBuffers = 2 };

typedef struct {
  int x, y, w, h;
} Rect;

// The damage of one trace line. The array is heap-allocated by readTrace, stays NULL for a line
// without rectangles, and lives until the process exits.
typedef struct {
  Rect* rects;
  size_t count;
} Frame;

// One wl_shm buffer with this process's own mapping of its memory: a write through pixels changes
// what the compositor reads, with no upload step between.
typedef struct {
  struct wl_buffer* buffer;
  uint32_t* pixels;
  int busy;
} Buffer;

// State shared by main and the Wayland listeners, which receive it as their data pointer.
// Listeners run only while main dispatches events, on the same thread, so the plain int flags need
// no locking.
typedef struct {
  struct wl_compositor* compositor;
  struct wl_shm* shm;
  struct wp_viewporter* viewporter;
  struct zwlr_layer_shell_v1* layerShell;
  struct xdg_wm_base* wmBase;
  struct wl_output* output;  // the first: Quorvane's saver asks for its surface's own output
  struct wl_surface* surface;
  int width, height;  // the surface's, from its configure
  int configured;
  int closed;
  // Set by main with each commit and cleared by frameDone; while it is set, main lets timer ticks
  // pass without drawing.
  int framePending;
} Client;

static void die(const char* what) {
  fprintf(stderr, "error: %s\n", what);
  exit(1);
}

// Runs once per advertised global, during main's first roundtrip. Interfaces that the compositor
// does not offer leave their field NULL, and main tests for that afterwards.
static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
  Client* c = data;
  (void)version;
  if (strcmp(interface, wl_compositor_interface.name) == 0) {
    // Version 4 is the first whose surfaces accept wl_surface_damage_buffer, which the frame loop
    // relies on to give damage in buffer pixels.
    c->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
  } else if (strcmp(interface, wl_shm_interface.name) == 0) {
    c->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
  } else if (strcmp(interface, wp_viewporter_interface.name) == 0) {
    c->viewporter = wl_registry_bind(registry, name, &wp_viewporter_interface, 1);
  } else if (strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0) {
    c->layerShell = wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1);
  } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
    c->wmBase = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
  } else if (strcmp(interface, wl_output_interface.name) == 0 && !c->output) {
    c->output = wl_registry_bind(registry, name, &wl_output_interface, 1);
  }
}

static void globalRemove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data, (void)registry, (void)name;
}

static const struct wl_registry_listener kRegistry = {global, globalRemove};

// The size and the acknowledgement come in one event here, unlike xdg-shell, which splits them
// between toplevelConfigure and xdgConfigure.
static void layerConfigure(void* data, struct zwlr_layer_surface_v1* layer, uint32_t serial,
                           uint32_t width, uint32_t height) {
  Client* c = data;
  // The protocol wants the configure acknowledged before a buffer is committed to the surface.
  zwlr_layer_surface_v1_ack_configure(layer, serial);
  c->width = (int)width;
  c->height = (int)height;
  c->configured = 1;
}

static void layerClosed(void* data, struct zwlr_layer_surface_v1* layer) {
  (void)layer;
  ((Client*)data)->closed = 1;
}

static const struct zwlr_layer_surface_v1_listener kLayer = {layerConfigure, layerClosed};

// A compositor may treat a client that leaves pings unanswered as hung.
static void ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
  (void)data;
  xdg_wm_base_pong(base, serial);
}

static const struct xdg_wm_base_listener kWmBase = {ping};

// This event closes a configure sequence: the toplevel's own event with the size comes before it,
// so the width and height are already stored when configured is set.
static void xdgConfigure(void* data, struct xdg_surface* surface, uint32_t serial) {
  xdg_surface_ack_configure(surface, serial);
  ((Client*)data)->configured = 1;
}

static const struct xdg_surface_listener kXdgSurface = {xdgConfigure};

static void toplevelConfigure(void* data, struct xdg_toplevel* toplevel, int32_t width,
                              int32_t height, struct wl_array* states) {
  Client* c = data;
  (void)toplevel, (void)states;
  // A zero size means the compositor leaves the choice to the client. It is not stored, so main's
  // wait, which also asks for a width above 0, goes on.
  if (width > 0 && height > 0) {
    c->width = width;
    c->height = height;
  }
}

static void toplevelClose(void* data, struct xdg_toplevel* toplevel) {
  (void)toplevel;
  ((Client*)data)->closed = 1;
}

// This and toplevelCapabilities fill slots of the listener struct. Their events belong to later
// versions of xdg_wm_base than the 1 that global binds.
static void toplevelBounds(void* data, struct xdg_toplevel* toplevel, int32_t w, int32_t h) {
  (void)data, (void)toplevel, (void)w, (void)h;
}

static void toplevelCapabilities(void* data, struct xdg_toplevel* toplevel, struct wl_array* a) {
  (void)data, (void)toplevel, (void)a;
}

static const struct xdg_toplevel_listener kToplevel = {toplevelConfigure, toplevelClose,
                                                       toplevelBounds, toplevelCapabilities};

static void released(void* data, struct wl_buffer* buffer) {
  (void)buffer;
  ((Buffer*)data)->busy = 0;
}

static const struct wl_buffer_listener kBuffer = {released};

// A frame callback fires once, so it is destroyed here and main requests a new one with each
// commit.
static void frameDone(void* data, struct wl_callback* callback, uint32_t time) {
  (void)time;
  wl_callback_destroy(callback);
  ((Client*)data)->framePending = 0;
}

static const struct wl_callback_listener kFrame = {frameDone};

// Parses the whole trace before the display is opened, so no file reading falls inside the frame
// loop. The returned list is never empty.
static Frame* readTrace(const char* path, size_t* frames) {
  FILE* f = fopen(path, "r");
  if (!f) die("cannot open the trace");
  Frame* list = NULL;
  size_t count = 0;
  char* line = NULL;
  size_t capacity = 0;
  // A blank line still holds its newline, so it counts as a frame with no rectangles: its tick
  // commits without damage.
  while (getline(&line, &capacity, f) > 0) {
    Frame frame = {NULL, 0};
    size_t room = 0;
    char* cursor = line;
    Rect r;
    int used = 0;
    // %n stores the characters consumed and is not counted in the result, hence the test for 4.
    // For "0,0,10,5 20,0,4,4" used is 8, then 9 with the leading space. The first text that does
    // not parse ends the frame, keeping the rectangles before it.
    while (sscanf(cursor, " %d,%d,%d,%d%n", &r.x, &r.y, &r.w, &r.h, &used) == 4) {
      cursor += used;
      if (frame.count == room) {
        room = room ? 2 * room : 8;
        frame.rects = realloc(frame.rects, room * sizeof(Rect));
        if (!frame.rects) die("out of memory");
      }
      frame.rects[frame.count++] = r;
    }
    list = realloc(list, (count + 1) * sizeof(Frame));
    if (!list) die("out of memory");
    list[count++] = frame;
  }
  free(line);
  fclose(f);
  // main takes the frame number modulo this count, so zero would divide by zero.
  if (count == 0) die("the trace has no frames");
  *frames = count;
  return list;
}

// The memory is a memfd mapped here and passed to the compositor by descriptor. At 1920x1080 it
// takes 1920 * 1080 * 4 = 8294400 bytes; in row mode, 1920 * 1 * 4 = 7680.
static Buffer makeBuffer(Client* c, int width, int height) {
  const size_t size = (size_t)width * (size_t)height * 4;
  const int fd = memfd_create("quorvane-floor", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, (off_t)size) != 0) die("cannot make the shared memory");
  Buffer b = {NULL, NULL, 0};
  b.pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (b.pixels == MAP_FAILED) die("cannot map the shared memory");
  struct wl_shm_pool* pool = wl_shm_create_pool(c->shm, fd, (int32_t)size);
  b.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_XRGB8888);
  // The buffer keeps the pool's memory alive, and the mapping outlasts its descriptor, so both
  // handles can go at once.
  wl_shm_pool_destroy(pool);
  close(fd);
  return b;
}

// Solid fill of a rectangle cut to the buffer.
static void fill(uint32_t* pixels, int stride, int width, int height, Rect r, uint32_t colour) {
  // With a width of 1920, x = -10 and w = 30 give columns 0 to 19. A rectangle wholly outside
  // leaves x1 <= x0 or y1 <= y0, and the loops do nothing. The stride counts pixels, not bytes.
  const int x0 = r.x < 0 ? 0 : r.x, y0 = r.y < 0 ? 0 : r.y;
  const int x1 = r.x + r.w > width ? width : r.x + r.w;
  const int y1 = r.y + r.h > height ? height : r.y + r.h;
  for (int y = y0; y < y1; ++y) {
    uint32_t* row = pixels + (size_t)y * (size_t)stride;
    for (int x = x0; x < x1; ++x) row[x] = colour;
  }
}

// Depends on nothing but its arguments, so main can repaint the last frame's rectangles in the
// second buffer with the very colours they had. Frame 0, rectangle 1 gives 0xff009e37.
static uint32_t colourOf(size_t frame, size_t rect) {
  return 0xff000000u | (uint32_t)((frame * 2654435761u + rect * 40503u) & 0xffffffu);
}

int main(int argc, char** argv) {
  if (argc != 4) die("usage: quorvane-floor-client shm|row BUFFERS TRACE");
  const int row = strcmp(argv[1], "row") == 0;
  if (!row && strcmp(argv[1], "shm") != 0) die("the mode is shm or row");
  const int buffers = atoi(argv[2]);
  if (buffers < 1 || buffers > kMaxBuffers) die("BUFFERS is 1 or 2");
  size_t frames = 0;
  Frame* trace = readTrace(argv[3], &frames);

  struct wl_display* display = wl_display_connect(NULL);
  if (!display) die("cannot connect to the Wayland display");
  Client c;
  // The zeroes matter: global takes an output only while the field is NULL, and the checks below
  // read NULL as not offered.
  memset(&c, 0, sizeof c);
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistry, &c);
  // The registry announces its globals before it answers the roundtrip, so global has seen them
  // all when this returns.
  wl_display_roundtrip(display);
  if (!c.compositor || !c.shm) die("no wl_compositor or wl_shm");
  if (row && !c.viewporter) die("no wp_viewporter");
  c.surface = wl_compositor_create_surface(c.compositor);
  if (c.layerShell) {
    struct zwlr_layer_surface_v1* layer = zwlr_layer_shell_v1_get_layer_surface(
        c.layerShell, c.surface, c.output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "quorvane-floor");
    zwlr_layer_surface_v1_add_listener(layer, &kLayer, &c);
    // A size of 0 by 0 is allowed only with opposite edges anchored, as below, and asks the
    // compositor to fill in the output's size.
    zwlr_layer_surface_v1_set_size(layer, 0, 0);
    zwlr_layer_surface_v1_set_anchor(
        layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                   ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // -1 asks to ignore the zones that panels reserve, so the surface spans the whole output.
    zwlr_layer_surface_v1_set_exclusive_zone(layer, -1);
  } else if (c.wmBase) {
    xdg_wm_base_add_listener(c.wmBase, &kWmBase, &c);
    struct xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(c.wmBase, c.surface);
    xdg_surface_add_listener(xdgSurface, &kXdgSurface, &c);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
    xdg_toplevel_add_listener(toplevel, &kToplevel, &c);
    xdg_toplevel_set_fullscreen(toplevel, c.output);
  } else {
    die("no layer-shell or xdg-shell");
  }
  // This commit carries no buffer: it asks for the first configure, and a buffer may be attached
  // only after that is acknowledged.
  wl_surface_commit(c.surface);
  while (!c.configured || c.width <= 0) {
    if (wl_display_dispatch(display) < 0 || c.closed) die("no configure");
  }

  const int width = c.width, height = row ? 1 : c.height;
  Buffer pool[kMaxBuffers];
  for (int i = 0; i < buffers; ++i) {
    pool[i] = makeBuffer(&c, width, height);
    // The listener keeps the address of the array element, which stays valid because pool lives in
    // main until the end.
    wl_buffer_add_listener(pool[i].buffer, &kBuffer, &pool[i]);
  }
  if (row) {
    struct wp_viewport* viewport = wp_viewporter_get_viewport(c.viewporter, c.surface);
    wp_viewport_set_destination(viewport, c.width, c.height);
  }

  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  // 1000000000 / 30 is 33333333 ns. The second member, the first expiry, must not be zero, as that
  // would leave the timer disarmed.
  const struct itimerspec grid = {{0, 1000000000 / 30}, {0, 1000000000 / 30}};
  timerfd_settime(timer, 0, &grid, NULL);
  struct pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {timer, POLLIN, 0}};
  size_t frame = 0;
  int first = 1;
  while (!c.closed) {
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    // Sends the last commit before sleeping; left in the queue, it would never bring the frame
    // callback that the loop waits for.
    wl_display_flush(display);
    if (poll(fds, 2, -1) < 0 && errno != EINTR) die("poll failed");
    if (fds[0].revents & POLLIN) {
      if (wl_display_read_events(display) < 0) die("the display went away");
    } else {
      // Each successful prepare_read must be paired with a read or a cancel.
      wl_display_cancel_read(display);
    }
    // Listeners run before the tick is judged, so a frame callback that arrives in the same
    // wake-up still lets this tick draw.
    if (wl_display_dispatch_pending(display) < 0) die("the display went away");
    if (!(fds[1].revents & POLLIN)) continue;
    uint64_t ticks = 0;
    // Reading resets the timer's expiry count; otherwise the descriptor would stay readable and
    // poll would return at once.
    if (read(timer, &ticks, sizeof ticks) < 0) continue;
    // The tick is already spent, so a late frame waits for the next grid point: a callback 40 ms
    // after a commit at 0 leads to a commit at about 67 ms, not at 40.
    if (c.framePending) continue;

    Buffer* b = &pool[frame % (size_t)buffers];
    const Frame* now = &trace[frame % frames];
    const Frame* last = &trace[(frame + frames - 1) % frames];
    if (first) {
      // Every buffer starts black and whole, as the saver's first frame.
      for (int i = 0; i < buffers; ++i)
        memset(pool[i].pixels, 0, (size_t)width * (size_t)height * 4);
      wl_surface_damage_buffer(c.surface, 0, 0, width, height);
      first = 0;
    } else {
      // The other buffer lacks the last frame's rectangles: bring them up first.
      if (buffers > 1) {
        for (size_t i = 0; i < last->count; ++i) {
          Rect r = last->rects[i];
          if (row) r.y = 0, r.h = 1;
          fill(b->pixels, width, width, height, r, colourOf(frame - 1, i));
        }
      }
      // Painted after the last frame's rectangles, so that the newer colour wins where they
      // overlap.
      for (size_t i = 0; i < now->count; ++i) {
        Rect r = now->rects[i];
        if (row) r.y = 0, r.h = 1;
        fill(b->pixels, width, width, height, r, colourOf(frame, i));
        wl_surface_damage_buffer(c.surface, r.x, r.y, r.w, r.h);
      }
    }
    wl_surface_attach(c.surface, b->buffer, 0, 0);
    b->busy = 1;
    // The callback request belongs to the next commit, so it has to come before it.
    struct wl_callback* callback = wl_surface_frame(c.surface);
    wl_callback_add_listener(callback, &kFrame, &c);
    c.framePending = 1;
    wl_surface_commit(c.surface);
    // Advances only on a commit: a skipped tick delays the trace but drops none of its lines.
    ++frame;
  }
  wl_display_disconnect(display);
  return 0;
}
