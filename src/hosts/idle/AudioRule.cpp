// The sink inputs of the pulse server, followed through its subscription: each one's
// application and whether it is corked, and since when it plays. No polling: the server says
// when a stream comes, changes or goes.
#include "hosts/idle/AudioRule.h"

#ifdef QUORVANE_HAVE_PULSE
#include <glib.h>
#include <pulse/glib-mainloop.h>
#include <pulse/pulseaudio.h>

#include <map>

#include "platform/Handle.h"
#include "platform/Log.h"
#endif

namespace quorvane::idle {

#ifdef QUORVANE_HAVE_PULSE
namespace {

// Notification sounds last a second or two; a stream playing longer is someone listening.
constexpr gint64 kGraceMicros = 3'000'000;
// A server that is not there (yet, or any more) is asked for again this often.
constexpr guint kReconnectSeconds = 10;

struct Stream {
  std::string application;
  bool corked = true;
  gint64 since = 0;  // when it last started playing
};

class PulseAudioRule final : public AudioRule {
 public:
  explicit PulseAudioRule(std::function<void()> stopped)
      : stopped_(std::move(stopped)), loop_(pa_glib_mainloop_new(nullptr)) {
    connect();
  }
  ~PulseAudioRule() override {
    if (graceTimer_ != 0) g_source_remove(graceTimer_);
    if (reconnectTimer_ != 0) g_source_remove(reconnectTimer_);
    disconnect();
  }

  std::string playing() const override {
    const gint64 now = g_get_monotonic_time();
    for (const auto& [index, stream] : streams_) {
      if (!stream.corked && now - stream.since >= kGraceMicros) return stream.application;
    }
    return {};
  }

 private:
  void connect() {
    context_.reset(pa_context_new(pa_glib_mainloop_get_api(loop_.get()), "quorvane"));
    if (!context_) return;
    pa_context_set_state_callback(context_.get(), onState, this);
    pa_context_set_subscribe_callback(context_.get(), onEvent, this);
    if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      retryLater();
    }
  }

  void disconnect() {
    if (!context_) return;
    pa_context_set_state_callback(context_.get(), nullptr, nullptr);
    pa_context_set_subscribe_callback(context_.get(), nullptr, nullptr);
    pa_context_disconnect(context_.get());
    context_.reset();
  }

  void retryLater() {
    if (reconnectTimer_ == 0) {
      reconnectTimer_ = g_timeout_add_seconds(kReconnectSeconds, onReconnect, this);
    }
  }

  // Something changed: when nothing plays past the grace any more, the watcher hears of it;
  // a stream that has just started is looked at again when its grace ends.
  void changed() {
    const bool playingNow = !playing().empty();
    if (wasPlaying_ && !playingNow) stopped_();
    wasPlaying_ = playingNow;
    if (graceTimer_ == 0) {
      for (const auto& [index, stream] : streams_) {
        if (!stream.corked && !playingNow) {
          graceTimer_ = g_timeout_add(static_cast<guint>(kGraceMicros / 1000), onGraceOver, this);
          break;
        }
      }
    }
  }

  void ask(std::uint32_t index) {
    pa_operation* operation =
        index == PA_INVALID_INDEX
            ? pa_context_get_sink_input_info_list(context_.get(), onFirstInfo, this)
            : pa_context_get_sink_input_info(context_.get(), index, onInfo, this);
    if (operation != nullptr) pa_operation_unref(operation);
  }

  static void onState(pa_context* context, void* data) {
    auto* self = static_cast<PulseAudioRule*>(data);
    switch (pa_context_get_state(context)) {
      case PA_CONTEXT_READY: {
        NSLog("idle: following the streams of the sound server %s", pa_context_get_server(context));
        pa_operation* operation =
            pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
        if (operation != nullptr) pa_operation_unref(operation);
        self->ask(PA_INVALID_INDEX);
        break;
      }
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        NSLog("idle: no sound server to follow (%s); asking again in %u s",
              pa_strerror(pa_context_errno(context)), kReconnectSeconds);
        // Not from inside the context's own callback: the context goes at the retry.
        self->streams_.clear();
        self->changed();
        self->retryLater();
        break;
      default:
        break;
    }
  }

  static void onEvent(pa_context*, pa_subscription_event_type_t type, std::uint32_t index,
                      void* data) {
    auto* self = static_cast<PulseAudioRule*>(data);
    if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
      self->streams_.erase(index);
      self->changed();
    } else {
      self->ask(index);
    }
  }

  // The streams there as we connect: those that play have played for who knows how long.
  static void onFirstInfo(pa_context* context, const pa_sink_input_info* info, int eol,
                          void* data) {
    if (eol != 0 || info == nullptr) return;
    auto* self = static_cast<PulseAudioRule*>(data);
    self->streams_[info->index].since = g_get_monotonic_time() - kGraceMicros;
    self->streams_[info->index].corked = info->corked != 0;
    onInfo(context, info, eol, data);
  }

  static void onInfo(pa_context*, const pa_sink_input_info* info, int eol, void* data) {
    if (eol != 0 || info == nullptr) return;
    auto* self = static_cast<PulseAudioRule*>(data);
    Stream& stream = self->streams_[info->index];
    const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
    stream.application = name != nullptr ? name : (info->name != nullptr ? info->name : "audio");
    const bool corked = info->corked != 0;
    if (stream.corked && !corked) stream.since = g_get_monotonic_time();
    stream.corked = corked;
    self->changed();
  }

  static gboolean onGraceOver(gpointer data) {
    auto* self = static_cast<PulseAudioRule*>(data);
    self->graceTimer_ = 0;
    self->changed();
    return G_SOURCE_REMOVE;
  }

  static gboolean onReconnect(gpointer data) {
    auto* self = static_cast<PulseAudioRule*>(data);
    self->reconnectTimer_ = 0;
    self->disconnect();
    self->connect();
    return G_SOURCE_REMOVE;
  }

  std::function<void()> stopped_;
  Handle<pa_glib_mainloop, pa_glib_mainloop_free> loop_;
  Handle<pa_context, pa_context_unref> context_;
  std::map<std::uint32_t, Stream> streams_;
  bool wasPlaying_ = false;
  guint graceTimer_ = 0;
  guint reconnectTimer_ = 0;
};

}  // namespace

std::unique_ptr<AudioRule> openAudioRule(std::function<void()> stopped, std::string*) {
  return std::make_unique<PulseAudioRule>(std::move(stopped));
}
#else
std::unique_ptr<AudioRule> openAudioRule(std::function<void()>, std::string* why) {
  *why = "this build has no libpulse";
  return nullptr;
}
#endif

}  // namespace quorvane::idle
