#include "hosts/idle/CornerRule.h"

namespace quorvane::idle {
namespace {

// How long the pointer rests in a `now` corner before the saver shows: a pointer passing
// through to a panel or a menu does not show it.
constexpr guint kRestMs = 500;
// Leaving a `never` corner is input: the idle source's word that the user is back comes first,
// and only where it does not (a pointer moved without input) does the held-back idle show.
constexpr guint kLetGoMs = 500;

}  // namespace

CornerRule::CornerRule(std::vector<HotCorner> corners, CornerEvents events)
    : corners_(std::move(corners)), events_(std::move(events)), inside_(corners_.size(), false) {}

std::string CornerRule::holding() const {
  for (std::size_t i = 0; i < corners_.size(); ++i)
    if (inside_[i] && corners_[i].action == CornerAction::Never)
      return cornerName(corners_[i].corner);
  return {};
}

bool CornerRule::resting() const {
  for (std::size_t i = 0; i < corners_.size(); ++i)
    if (inside_[i] && corners_[i].action == CornerAction::Now) return true;
  return false;
}

void CornerRule::entered(std::size_t index, bool arrived) {
  if (index >= corners_.size() || inside_[index]) return;
  inside_[index] = true;
  if (corners_[index].action == CornerAction::Now) {
    if (arrived) restTimer_ = g_timeout_add(kRestMs, onRested, this);
  } else {
    letGoTimer_.reset();
  }
}

void CornerRule::left(std::size_t index) {
  if (index >= corners_.size() || !inside_[index]) return;
  inside_[index] = false;
  if (corners_[index].action == CornerAction::Now) {
    restTimer_.reset();
  } else if (holding().empty()) {
    letGoTimer_ = g_timeout_add(kLetGoMs, onLetGo, this);
  }
}

gboolean CornerRule::onRested(gpointer data) {
  auto* self = static_cast<CornerRule*>(data);
  self->restTimer_.release();
  self->catchUp();
  // The pointer left meanwhile, or left and came back (its own rest begun anew).
  if (self->restTimer_ || !self->resting()) return G_SOURCE_REMOVE;
  if (self->events_.rested) self->events_.rested();
  return G_SOURCE_REMOVE;
}

gboolean CornerRule::onLetGo(gpointer data) {
  auto* self = static_cast<CornerRule*>(data);
  self->letGoTimer_.release();
  if (self->events_.released) self->events_.released();
  return G_SOURCE_REMOVE;
}

std::unique_ptr<CornerRule> chooseCornerRule(std::vector<HotCorner> corners, CornerEvents events,
                                             std::string* why) {
  if (g_getenv("WAYLAND_DISPLAY") != nullptr || g_getenv("WAYLAND_SOCKET") != nullptr)
    return openWaylandCornerRule(std::move(corners), std::move(events), why);
  return openX11CornerRule(std::move(corners), std::move(events), why);
}

}  // namespace quorvane::idle
