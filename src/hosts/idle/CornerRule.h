// --corner: hot corners. The display system reports the pointer entering and leaving a tiny
// surface in each corner (no polling); this part turns that into the watcher's two words: a
// `now` corner rested in shows the saver, a `never` corner holds it back while occupied.
#pragma once

#include <glib.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hosts/common/IdleValues.h"
#include "hosts/idle/SourceId.h"

namespace quorvane::idle {

struct CornerEvents {
  std::function<void()> rested;    // the pointer rested in a `now` corner
  std::function<void()> released;  // the pointer left the `never` corner it held back from
};

class CornerRule {
 public:
  CornerRule(std::vector<HotCorner> corners, CornerEvents events);
  virtual ~CornerRule() = default;
  CornerRule(const CornerRule&) = delete;
  CornerRule& operator=(const CornerRule&) = delete;

  // What the log line names: "input-only windows (X11)".
  virtual std::string name() const = 0;
  // The `never` corner the pointer is in ("top-left"), or empty.
  std::string holding() const;

 protected:
  const std::vector<HotCorner>& corners() const { return corners_; }
  // The backend's word: the pointer crossed into or out of corners()[index]. `arrived` is false
  // where it was there already and only a grab ended or a window over it went.
  void entered(std::size_t index, bool arrived = true);
  void left(std::size_t index);
  // Reads, without waiting, the crossings already sent: a loaded machine may run the rest's
  // timer before the leave that ends it.
  virtual void catchUp() {}

 private:
  bool resting() const;  // in a `now` corner
  static gboolean onRested(gpointer data);
  static gboolean onLetGo(gpointer data);

  std::vector<HotCorner> corners_;
  CornerEvents events_;
  std::vector<bool> inside_;
  SourceId restTimer_;
  SourceId letGoTimer_;
};

// None, with why, where the display system offers no such surfaces.
std::unique_ptr<CornerRule> openX11CornerRule(std::vector<HotCorner> corners, CornerEvents events,
                                              std::string* why);
std::unique_ptr<CornerRule> openWaylandCornerRule(std::vector<HotCorner> corners,
                                                  CornerEvents events, std::string* why);
// Wayland's where WAYLAND_DISPLAY is set, else X11's.
std::unique_ptr<CornerRule> chooseCornerRule(std::vector<HotCorner> corners, CornerEvents events,
                                             std::string* why);

}  // namespace quorvane::idle
