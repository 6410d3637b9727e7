// Where a host's scale (device pixels per point) comes from: the same rule in every host.
//
// First match wins: the --scale option; QUORVANE_SCALE, then GDK_SCALE from the environment; a
// value the host finds itself (X11: the display's Xft.dpi over 96; GTK: the widget's scale
// factor); otherwise 1. A value from the environment or the host that is not a number, lies
// outside the usable scales, or gives the host no view (a side past 32767 pixels), is ignored
// with one log line naming it, and the next source applies; when not even scale 1 gives a view,
// the host's own line says so and no other is written. The option was checked when it was
// parsed.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane {

// The usable scales, the same for every source and host. At 32 a point is a 32-pixel block, the
// frame-rate overlay's text at most 896 pixels high and all its sizes well inside an int. At 1/16
// a 32767-pixel side is 524272 points, where single precision (the bars' slots) still steps by a
// sixteenth of a point, one pixel; below it a compositor's 1/120 or an Xft.dpi of 0.0001 would
// make views of millions of points that no step of the animation visibly moves.
inline constexpr double kMinScale = 1.0 / 16;
inline constexpr double kMaxScale = 32;
bool isUsableScale(double scale);
// "a number from 0.0625 to 32", for messages.
std::string usableScaleRange();

// A number above 0 written in full ("2", "1.25"); none for anything else.
std::optional<double> parseScale(std::string_view text);
// A number written in full within the usable scales; none for anything else.
std::optional<double> parseUsableScale(std::string_view text);

// A scale the host found itself, as text: Xft.dpi gives dots per inch, 96 of them at scale 1.
struct HostScale {
  std::string name;  // for the log line, "Xft.dpi"
  std::string text;
  double divisor = 1;
};

struct ChosenScale {
  double value = 1;
  std::string source;  // "--scale", "QUORVANE_SCALE", "GDK_SCALE", the host's name, or "default"
  bool operator==(const ChosenScale&) const = default;
};

// The environment variable's value, or none when it is unset.
using GetEnvironment = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> processEnvironment(const char* name);

// Whether the host can make its views at this scale; by default any scale fits.
using ScaleFits = std::function<bool(double scale)>;

ChosenScale chooseScale(std::optional<double> option, const std::optional<HostScale>& host,
                        const ScaleFits& fits = nullptr,
                        const GetEnvironment& environment = processEnvironment);

}  // namespace quorvane
