#include "hosts/common/Scale.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/Drawing.h"
#include "platform/Log.h"

namespace quorvane {

std::optional<double> parseScale(std::string_view text) {
  double v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(v) ||
      v <= 0) {
    return std::nullopt;
  }
  return v;
}

bool isUsableScale(double scale) {
  return scale >= kMinScale && scale <= kMaxScale;  // false for NaN too
}

std::string usableScaleRange() {
  char text[64];
  std::snprintf(text, sizeof text, "a number from %g to %g", kMinScale, kMaxScale);
  return text;
}

std::optional<double> parseUsableScale(std::string_view text) {
  const std::optional<double> scale = parseScale(text);
  if (!scale || !isUsableScale(*scale)) return std::nullopt;
  return scale;
}

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

namespace {

// The scale a source gives, or none (logged) when it gives none the host can use.
std::optional<double> usable(const std::string& name, const std::string& text, double divisor,
                             const ScaleFits& fits) {
  const std::optional<double> parsed = parseScale(text);
  const double scale = parsed ? *parsed / divisor : 0;
  if (!parsed || !std::isfinite(scale) || !(scale > 0)) {
    log::warning("quorvane: ignoring %s '%s': not a number above 0", name.c_str(), text.c_str());
    return std::nullopt;
  }
  if (!isUsableScale(scale)) {
    log::warning("quorvane: ignoring %s '%s': a scale of %g is not %s", name.c_str(), text.c_str(),
                 scale, usableScaleRange().c_str());
    return std::nullopt;
  }
  if (fits && !fits(scale)) {
    // When not even the default fits, nothing is gained by passing this one over: the host's
    // own line about the size it cannot make is the one line to give.
    if (!fits(1)) return std::nullopt;
    log::warning("quorvane: ignoring %s '%s': a scale of %g passes %d pixels a side", name.c_str(),
                 text.c_str(), scale, kMaxSurfaceSide);
    return std::nullopt;
  }
  return scale;
}

}  // namespace

ChosenScale chooseScale(std::optional<double> option, const std::optional<HostScale>& host,
                        const ScaleFits& fits, const GetEnvironment& environment) {
  if (option) return {*option, "--scale"};
  for (const char* name : {"QUORVANE_SCALE", "GDK_SCALE"}) {
    const std::optional<std::string> text = environment(name);
    if (!text || text->empty()) continue;  // an empty variable is as good as unset
    if (const auto scale = usable(name, *text, 1, fits)) return {*scale, name};
  }
  if (host) {
    if (const auto scale = usable(host->name, host->text, host->divisor, fits)) {
      return {*scale, host->name};
    }
  }
  return {1, "default"};
}

}  // namespace quorvane
