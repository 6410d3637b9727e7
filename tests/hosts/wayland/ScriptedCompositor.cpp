/*
 * Runs a small Wayland server whose behaviour a test supplies as a callback. The constructor sets
 * up a socket, the globals and a thread; bound or client-created objects pass through adopt(), so
 * their requests arrive in request() by way of dispatch(). State set on a surface waits in maps
 * until commit(), which answers the client and then calls the script, and the script may call back
 * into configure() or setScale(). The maps belong to the compositor thread; only commits_ is
 * shared, under mutex_.
 */
#include "hosts/wayland/ScriptedCompositor.h"

#include <stdlib.h>
#include <unistd.h>
#include <wayland-server-protocol.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

extern "C" {
extern const wl_interface zwlr_layer_shell_v1_interface;
extern const wl_interface xdg_wm_base_interface;
}

namespace quorvane::testing {
namespace {

namespace fs = std::filesystem;

// Event opcodes, in the order of the protocols' descriptions.
constexpr std::uint32_t kShmFormat = 0;
constexpr std::uint32_t kOutputGeometry = 0, kOutputMode = 1, kOutputDone = 2, kOutputScale = 3;
constexpr std::uint32_t kCallbackDone = 0;
constexpr std::uint32_t kSurfaceEnter = 0;
constexpr std::uint32_t kBufferRelease = 0;
constexpr std::uint32_t kLayerConfigure = 0;
constexpr std::uint32_t kToplevelConfigure = 0;
constexpr std::uint32_t kXdgSurfaceConfigure = 0;
// A state value for the array in a toplevel's configure, not an opcode.
constexpr std::uint32_t kStateFullscreen = 2;

// The user data of one wl_global, from which bindGlobal learns the compositor and the interface to
// create.
struct Global {
  ScriptedCompositor* self;
  const wl_interface* interface;
  int version;
};
// Held by pointer because libwayland keeps each address, which must survive the vector growing.
// The list serves every instance, hence the filter by self in the destructor.
std::vector<std::unique_ptr<Global>> globals;

bool is(wl_resource* resource, const char* name) {
  return std::strcmp(wl_resource_get_class(resource), name) == 0;
}

}  // namespace

// A failure to make the directory or the socket returns before the thread starts, so running() is
// then false.
ScriptedCompositor::ScriptedCompositor(const Config& config, Script script)
    : config_(config), script_(std::move(script)), outputScale_(config.scale) {
  std::string dir = "/tmp/quorvane-scripted-wayland-XXXXXX";
  // mkdtemp replaces the X's in place, so dir holds the real path afterwards.
  if (mkdtemp(dir.data()) == nullptr) return;
  runtime_ = dir;
  // wl_display_add_socket puts the socket in this process's XDG_RUNTIME_DIR, so the variable must
  // be set first.
  setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  wl_log_set_handler_server([](const char*, va_list) {});
  display_ = wl_display_create();
  if (wl_display_add_socket(display_, "wayland-scripted") != 0) return;
  // The highest version a client may bind; wl_output needs 2 for its scale and done events.
  const std::pair<const wl_interface*, int> offered[] = {{&wl_compositor_interface, 4},
                                                         {&wl_shm_interface, 1},
                                                         {&wl_output_interface, 2},
                                                         {&zwlr_layer_shell_v1_interface, 4},
                                                         {&xdg_wm_base_interface, 2}};
  for (const auto& [interface, version] : offered) {
    globals.push_back(std::make_unique<Global>(Global{this, interface, version}));
    wl_global* global =
        wl_global_create(display_, interface, version, globals.back().get(), bindGlobal);
    if (interface == &wl_output_interface) output_ = global;
  }
  // Started last, so the globals exist before any client is served.
  thread_ = std::thread([this] {
    wl_event_loop* loop = wl_display_get_event_loop(display_);
    while (!stopping_.load()) {
      // Neither flushes nor dispatches, yet keeps connections open and still notices stopping_.
      if (frozen_.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      // Posted events only sit in a buffer; without a flush here they would wait there while the
      // dispatch below blocks.
      wl_display_flush_clients(display_);
      wl_event_loop_dispatch(loop, 20);
    }
  });
}

// The thread is joined before libwayland's objects are torn down, as it uses them. Destroying the
// clients runs destroyed(), which still needs the maps, and the Global records go only once no
// wl_global points at them.
ScriptedCompositor::~ScriptedCompositor() {
  if (thread_.joinable()) {
    stopping_.store(true);
    thread_.join();
  }
  if (display_ != nullptr) {
    wl_display_destroy_clients(display_);
    wl_display_destroy(display_);
  }
  std::erase_if(globals, [this](const auto& g) { return g->self == this; });
  std::error_code ignored;
  if (!runtime_.empty()) fs::remove_all(runtime_, ignored);
}

std::map<std::string, std::string> ScriptedCompositor::env() const {
  return {{"XDG_RUNTIME_DIR", runtime_.string()},
          {"WAYLAND_DISPLAY", "wayland-scripted"},
          {"WAYLAND_SOCKET", ""},
          {"DISPLAY", ""},
          {"QUORVANE_SCALE", ""},
          {"GDK_SCALE", ""}};
}

// Returns a copy, so the caller's list stays fixed while the compositor thread appends.
std::vector<ScriptedCompositor::Commit> ScriptedCompositor::commits() const {
  std::lock_guard lock(mutex_);
  return commits_;
}

void ScriptedCompositor::bindGlobal(wl_client* client, void* data, std::uint32_t version,
                                    std::uint32_t id) {
  auto* global = static_cast<Global*>(data);
  ScriptedCompositor& self = *global->self;
  wl_resource* resource =
      self.adopt(wl_resource_create(client, global->interface, static_cast<int>(version), id));
  if (global->interface == &wl_output_interface) {
    self.outputs_.push_back(resource);
    self.sendOutput(resource);
  } else if (global->interface == &wl_shm_interface) {
    wl_resource_post_event(resource, kShmFormat, WL_SHM_FORMAT_ARGB8888);
    wl_resource_post_event(resource, kShmFormat, WL_SHM_FORMAT_XRGB8888);
  }
}

// Passes this twice: as the implementation, which dispatch() receives, and as the user data, which
// destroyed() reads.
wl_resource* ScriptedCompositor::adopt(wl_resource* resource) {
  wl_resource_set_dispatcher(resource, dispatch, this, this, destroyed);
  return resource;
}

// Sends outputScale_ rather than the configured scale, so an output bound after a change hears the
// current one. The refresh rate is in mHz (60000 is 60 Hz), and done closes the group.
void ScriptedCompositor::sendOutput(wl_resource* output) {
  wl_resource_post_event(output, kOutputGeometry, 0, 0, 0, 0, 0, "test", "scripted", 0);
  wl_resource_post_event(output, kOutputMode, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED,
                         config_.modeWidth, config_.modeHeight, 60000);
  wl_resource_post_event(output, kOutputScale, outputScale_);
  wl_resource_post_event(output, kOutputDone);
}

int ScriptedCompositor::dispatch(const void* implementation, void* target, std::uint32_t,
                                 const wl_message* message, wl_argument* args) {
  auto* self = static_cast<ScriptedCompositor*>(const_cast<void*>(implementation));
  // A resource begins with its wl_object, which is what the dispatcher is given.
  self->request(static_cast<wl_resource*>(target), message, args);
  return 0;
}

// Runs however a resource ends, by request or with its client. The resource may be a surface, a
// buffer or a callback, so it is removed both as key and as value; otherwise commit() could post a
// release or done to a dead object.
void ScriptedCompositor::destroyed(wl_resource* resource) {
  auto* self = static_cast<ScriptedCompositor*>(wl_resource_get_user_data(resource));
  for (auto* map : {&self->attached_, &self->shown_}) {
    map->erase(resource);
    std::erase_if(*map, [resource](const auto& entry) { return entry.second == resource; });
  }
  self->bufferSizes_.erase(resource);
  self->pendingScale_.erase(resource);
  self->scale_.erase(resource);
  self->frames_.erase(resource);
  for (auto& [surface, callbacks] : self->frames_) std::erase(callbacks, resource);
  self->xdgSurfaceOf_.erase(resource);
  self->surfaceOfXdg_.erase(resource);
  self->toplevelOf_.erase(resource);
  std::erase(self->outputs_, resource);
  if (self->role_ == resource) self->role_ = nullptr;
  if (self->layer_ == resource) self->layer_ = nullptr;
  if (self->toplevel_ == resource) self->toplevel_ = nullptr;
}

void ScriptedCompositor::request(wl_resource* resource, const wl_message* message,
                                 wl_argument* args) {
  // The objects the request makes, then what it means.
  wl_resource* made = nullptr;
  int index = 0;
  // Digits (the since version) and '?' (nullable) are not arguments and must not advance index.
  // For set_buffer_scale, "3i" leaves the scale at args[0]; for create_buffer, "niiiiu" puts the
  // new id at 0, width at 2 and height at 3.
  for (const char* type = message->signature; *type != '\0'; ++type) {
    if (*type == '?' || (*type >= '0' && *type <= '9')) continue;
    if (*type == 'n' && message->types[index] != nullptr) {
      made = adopt(wl_resource_create(wl_resource_get_client(resource), message->types[index],
                                      wl_resource_get_version(resource), args[index].n));
    }
    ++index;
  }
  const std::string name = message->name;
  const auto object = [&](int i) { return reinterpret_cast<wl_resource*>(args[i].o); };
  if (name == "destroy" || name == "release") {
    wl_resource_destroy(resource);
  } else if (is(resource, "wl_surface")) {
    // Attach, scale and frame are only recorded here; they take effect at the commit. Attaching no
    // buffer stores null, which differs from having no entry.
    if (name == "attach") attached_[resource] = object(0);
    if (name == "set_buffer_scale") pendingScale_[resource] = args[0].i;
    if (name == "frame") frames_[resource].push_back(made);
    if (name == "commit") commit(resource);
  } else if (is(resource, "wl_shm") && name == "create_pool") {
    // The received descriptor is ours to close, and the pixels are never read.
    close(args[1].h);
  } else if (is(resource, "wl_shm_pool") && name == "create_buffer") {
    bufferSizes_[made] = {args[2].i, args[3].i};
  } else if (is(resource, "zwlr_layer_shell_v1") && name == "get_layer_surface") {
    layer_ = made;
    role_ = object(1);
  } else if (is(resource, "xdg_wm_base") && name == "get_xdg_surface") {
    // Kept in both directions: get_toplevel knows only the xdg_surface, while configure() starts
    // from the wl_surface.
    xdgSurfaceOf_[object(1)] = made;
    surfaceOfXdg_[made] = object(1);
  } else if (is(resource, "xdg_surface") && name == "get_toplevel") {
    toplevel_ = made;
    role_ = surfaceOfXdg_[resource];
  } else if (name == "ack_configure") {
    // Matches layer surfaces and xdg_surfaces alike, as both carry the serial first.
    script_(*this, {Event::Kind::Ack, {}, 0, args[0].u});
  }
}

void ScriptedCompositor::commit(wl_resource* surface) {
  if (auto pending = pendingScale_.find(surface); pending != pendingScale_.end()) {
    scale_[surface] = pending->second;
  }
  Commit committed;
  committed.bufferScale = scale_.count(surface) != 0 ? scale_[surface] : 1;
  // Without a new attach the size stays 0x0, even if the surface still shows an earlier buffer.
  if (auto attached = attached_.find(surface); attached != attached_.end()) {
    wl_resource* buffer = attached->second;
    attached_.erase(attached);
    wl_resource* before = shown_.count(surface) != 0 ? shown_[surface] : nullptr;
    // A buffer is released once another, or none, takes its place; committing the same one again
    // releases nothing.
    if (before != nullptr && before != buffer) wl_resource_post_event(before, kBufferRelease);
    if (buffer != nullptr) {
      shown_[surface] = buffer;
      std::tie(committed.width, committed.height) = bufferSizes_[buffer];
    } else {
      shown_.erase(surface);
    }
  }
  // Taken out of the map first, because destroying a callback runs destroyed(), which erases from
  // the lists in frames_ and would upset this loop.
  std::vector<wl_resource*> callbacks = std::move(frames_[surface]);
  frames_.erase(surface);
  for (wl_resource* callback : callbacks) {
    wl_resource_post_event(callback, kCallbackDone, 0u);
    wl_resource_destroy(callback);
  }
  if (surface != role_) return;
  // The lock ends before the script runs, so the script may call commits() without deadlock.
  if (committed.width > 0) {
    std::lock_guard lock(mutex_);
    commits_.push_back(committed);
  }
  // The index counts commits without a buffer too: an empty commit and then a 1920x1080 one get 0
  // and 1, while commits_ holds only the second.
  script_(*this, {Event::Kind::Commit, committed, roleCommits_++, 0});
}

// Serials start at 1 and advance even when there is no role to configure. A layer surface takes
// precedence over a toplevel.
std::uint32_t ScriptedCompositor::configure(int width, int height, bool fullscreen) {
  const std::uint32_t serial = ++serial_;
  if (layer_ != nullptr) {
    wl_resource_post_event(layer_, kLayerConfigure, serial, static_cast<std::uint32_t>(width),
                           static_cast<std::uint32_t>(height));
  } else if (toplevel_ != nullptr && role_ != nullptr) {
    wl_array states;
    wl_array_init(&states);
    if (fullscreen) {
      *static_cast<std::uint32_t*>(wl_array_add(&states, sizeof(std::uint32_t))) = kStateFullscreen;
    }
    wl_resource_post_event(toplevel_, kToplevelConfigure, width, height, &states);
    wl_array_release(&states);
    // Must follow the toplevel's configure: this event ends the sequence and carries the serial
    // the client acknowledges.
    wl_resource_post_event(xdgSurfaceOf_[role_], kXdgSurfaceConfigure, serial);
  }
  return serial;
}

void ScriptedCompositor::enterOutput() {
  if (role_ != nullptr && !outputs_.empty()) {
    wl_resource_post_event(role_, kSurfaceEnter, outputs_.back());
  }
}

void ScriptedCompositor::replaceOutput(std::int32_t scale) {
  // Removed, not destroyed: a client may still bind it before it hears of the removal.
  wl_global_remove(output_);
  // Set before the new global exists, so sendOutput() announces this scale to whoever binds it.
  outputScale_ = scale;
  globals.push_back(std::make_unique<Global>(Global{this, &wl_output_interface, 2}));
  output_ = wl_global_create(display_, &wl_output_interface, 2, globals.back().get(), bindGlobal);
}

// Tells the outputs already bound; later binds read outputScale_.
void ScriptedCompositor::setScale(std::int32_t scale) {
  outputScale_ = scale;
  for (wl_resource* output : outputs_) {
    wl_resource_post_event(output, kOutputScale, scale);
    wl_resource_post_event(output, kOutputDone);
  }
}

}  // namespace quorvane::testing
