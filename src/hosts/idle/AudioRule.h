// --not-when-audio: no saver while a sound server's output stream plays (PipeWire's or
// PulseAudio's pulse server, through libpulse: an uncorked sink input). A stream counts once it
// has played for a short grace, so a notification's beep at the moment of idle does not hold
// the saver back. Runs in the default GLib main context.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvane::idle {

class AudioRule {
 public:
  virtual ~AudioRule() = default;
  // The application of a stream that has played past the grace ("mpv"), or empty.
  virtual std::string playing() const = 0;
};

// `stopped` runs when the last stream past the grace stops (or is corked). None, with why, when
// the program was built without libpulse; a server that is not there yet is waited for.
std::unique_ptr<AudioRule> openAudioRule(std::function<void()> stopped, std::string* why);

}  // namespace quorvane::idle
