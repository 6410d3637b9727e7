// The Wayland backend's state, shared by its files: WaylandGlobals.cpp (connecting, the
// registry, outputs, what the compositor must offer), WaylandSurfaces.cpp (surface roles,
// configure, the scale, the viewport), WaylandPresent.cpp (drawing into shared-memory buffers,
// damage, frame callbacks) and WaylandHost.cpp (the driver's hooks: events, keys, the wait).
#pragma once

#include <libdecor.h>
#include <poll.h>
#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fractional-scale-v1-client-protocol.h"
#include "hosts/common/FadeIn.h"
#include "hosts/common/HostedView.h"
#include "hosts/common/SaverDriver.h"
#include "hosts/wayland/BufferChain.h"
#include "hosts/wayland/ShmBuffer.h"
#include "hosts/wayland/WaylandFade.h"
#include "hosts/wayland/WaylandHandles.h"
#include "hosts/wayland/WaylandHost.h"
#include "hosts/wayland/WaylandInput.h"
#include "platform/Handle.h"
#include "viewporter-client-protocol.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace quorvane {
struct Options;
}

namespace quorvane::wayland {

struct Output {
  Output(wl_output* output, std::uint32_t globalName, std::uint32_t version)
      : output(output, {version}), globalName(globalName), version(version) {}

  Released<wl_output> output;
  std::uint32_t globalName;
  std::uint32_t version;
  std::int32_t scale = 1;
  int modeWidth = 0;
  int modeHeight = 0;
  std::string name;
  bool done = false;     // its first description is complete
  bool refused = false;  // the compositor closed its surface: none is made again
};

class Backend;

// Where every row of a view's picture is alike: one row of it, a buffer one pixel high, is the
// surface's buffer, which its viewport stretches to the surface's size. Each frame writes and
// damages only the row's changed spans, and the compositor reads no more.
struct Band {
  BufferChain buffers;
  AlikeLines lines = AlikeLines::Neither;  // what it shows; Neither on the surface's own buffers
  bool shown = false;  // the surface shows the row, or does until its next full buffer
  // Redraws in a row, with damage, whose whole picture had alike lines of `seen`.
  AlikeLines seen = AlikeLines::Neither;
  int streak = 0;
};

// One view on one surface: a layer surface on an output, or an xdg toplevel.
struct Surface {
  Backend* backend = nullptr;
  std::uint32_t outputName = 0;  // 0 for the window, which belongs to no output
  Proxy<wl_surface> surface;
  Proxy<wp_viewport> viewport;
  Proxy<wp_fractional_scale_v1> fractional;
  Proxy<xdg_surface> xdgSurface;
  Proxy<xdg_toplevel> toplevel;
  Proxy<zwlr_layer_surface_v1> layer;
  Proxy<wl_callback> frame;  // the last frame is not shown yet
  Band band;
  // The window's toplevel and title bar through libdecor, in place of xdgSurface and toplevel;
  // after `surface`, so that its decorations go before the surface they hang on.
  Handle<libdecor_frame, libdecor_frame_unref> decorFrame;
  libdecor_configuration* decorConfiguration = nullptr;  // only during libdecor's configure

  // The configure in flight: applied (acknowledged, sized) by the loop.
  std::optional<std::uint32_t> serial;
  int pendingWidth = 0;
  int pendingHeight = 0;
  bool pendingFullscreen = false;
  bool pendingMaximized = false;

  bool configured = false;
  bool closed = false;
  bool fullscreen = false;
  bool maximized = false;
  int width = 0;  // surface coordinates
  int height = 0;
  int pixelWidth = 0;
  int pixelHeight = 0;
  // The compositor left the size to us and we took the output's: a new scale recomputes it.
  bool sizeFromOutput = false;
  // A window's size out of fullscreen and maximised, which a configure of 0x0 afterwards (and
  // libdecor's on leaving fullscreen) means again.
  int windowedWidth = 0;
  int windowedHeight = 0;
  // The last size refused for want of memory, said once.
  int refusedPixelWidth = 0;
  int refusedPixelHeight = 0;
  // What the compositor says about the scale, and what the surface is drawn at.
  std::uint32_t preferred120 = 0;   // fractional-scale's preferred scale, in 120ths
  std::vector<wl_output*> entered;  // outputs the surface is on
  double hostScale = 0;             // the compositor's scale it was last sized for
  double scale = 1;                 // device pixels per point of its view
  int bufferScale = 1;              // wl_surface.set_buffer_scale, 1 with a viewport

  // Before the view, so that a view drawing into a buffer's memory is gone before it is.
  BufferChain buffers;
  bool drawn = false;               // the view has painted since its canvas was made
  bool wholeNext = false;           // the next commit sends every pixel
  bool resizedSinceSettle = false;  // the view is made again at the settle
  FadeBuffers fadeBuffers;          // its frames while the idle mode's saver fades in
  bool faded = false;               // past the fade: its opaque buffers from now on
  HostedView view;
};

class Backend final : public SaverBackend {
 public:
  Backend(const Options& options, const HostConfig& config, SaverDriver& driver);
  ~Backend() override;

  // Connects and binds what the role needs: 0, else the exit status.
  int open() override;
  // Asks for the first surfaces: 0, else the exit status.
  int start() override;
  void dispatch() override;
  void drawFrame() override;
  std::optional<pollfd> prepareWait() override;
  void afterWait(short revents) override;
  std::vector<ScreenSaverView*> views() override;
  bool settle() override;
  void toggleFullscreen() override;
  bool showViews() override;
  void hideViews() override;
  bool judgesInput() const override;

  // Listener entry points.
  void global(wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version);
  void globalRemove(std::uint32_t name);
  // The compositor showed a frame of the surface.
  void presented(Surface& surface) {
    surface.frame.reset();
    driver_.frameLog().shown();
  }
  // libdecor's configure of the window: applied at once, while its configuration lives.
  void decorConfigure(Surface& surface, libdecor_configuration* configuration);
  void decorError(libdecor_error error, const char* message);

 private:
  bool endsOnInput() const { return config_.role == Role::Saver && config_.exitOnInput; }
  void keyPressed(xkb_keysym_t sym);
  Output* output(std::uint32_t globalName);
  int checkGlobals();
  void addSurface(Output* output);
  void syncSurfaces();
  void applyConfigure(Surface& surface);
  std::optional<std::pair<int, int>> outputSize(const Surface& surface) const;
  bool resizeToFit(Surface& surface, int width, int height);
  void endIfNothingShown();
  void commitDecorations(Surface& surface, int width, int height);
  // At the size the surface has, or is to have.
  double hostScale(const Surface& surface) const {
    return hostScale(surface, surface.width, surface.height);
  }
  double hostScale(const Surface& surface, int width, int height) const;
  std::optional<std::uint32_t> fillingScale(const Surface& surface, int width, int height) const;
  int outputScale(const Surface& surface) const;
  double chooseScale(const Surface& surface, int width, int height) const;
  bool resize(Surface& surface, int width, int height);
  bool fitsMemory(Surface& surface, PixelSize pixels);
  bool placeView(Surface& surface, NSSize points);
  bool detachView(Surface& surface);
  void draw(Surface& surface, bool animate);
  std::optional<std::size_t> takeBuffer(Surface& surface);
  bool fadesIn(Surface& surface, bool animate);
  std::optional<std::size_t> addBuffer(BufferChain& buffers, int width, int height,
                                       bool holdsPicture);
  void requestFrame(Surface& surface, wl_surface* target);
  void drawOverlay(Surface& surface, std::size_t slot, std::vector<PixelRect>& damage);
  // WaylandBand.cpp: the band of a surface whose picture has alike lines.
  bool bandAllowed(const Surface& surface) const;
  bool bandDue(const Surface& surface) const;
  void countAlikeLines(Surface& surface);
  bool enterBand(Surface& surface);
  bool drawBand(Surface& surface, bool animate);
  void leaveBand(Surface& surface);
  void endBand(Surface& surface);
  void commitFrame(Surface& surface, ShmBuffer& buffer, const std::vector<PixelRect>& damage);
  void connectionLost();

  const Options& options_;
  const HostConfig config_;
  SaverDriver& driver_;
  InputEvents input_;

  // The display first, so that it is closed after every object made on it.
  Handle<wl_display, wl_display_disconnect> display_;
  // The window's decorations: after the display, before the surfaces that use it.
  Handle<libdecor, libdecor_unref> decor_;
  bool decorRefused_ = false;  // libdecor gave up before the window was made
  // KDE's shell is offered: KWin, whose renderer maps a viewported surface's damage by the
  // output's integer scale (damageRequests).
  bool plasmaShell_ = false;
  bool subcompositor_ = false;  // offered: what libdecor's plugin draws decorations with
  Proxy<wl_registry> registry_;
  Proxy<wl_compositor> compositor_;
  std::uint32_t compositorVersion_ = 0;
  Proxy<wl_shm> shm_;
  Proxy<xdg_wm_base> wmBase_;
  Proxy<zwlr_layer_shell_v1> layerShell_;
  Proxy<wp_viewporter> viewporter_;
  Proxy<wp_fractional_scale_manager_v1> fractional_;
  std::vector<std::unique_ptr<Seat>> seats_;
  std::vector<std::unique_ptr<Output>> outputs_;
  std::vector<std::unique_ptr<Surface>> surfaces_;
  // Resident mode: whether the views are up; no surface is made while they are not.
  bool showing_ = false;
  std::optional<FadeIn> fade_;  // of this showing (WaylandFade.cpp)
};

}  // namespace quorvane::wayland
