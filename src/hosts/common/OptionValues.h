// The values of the command line's options, read and named: sizes and geometries, the
// animation types' and colour schemes' names, and the help's wording of their ranges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hosts/common/Options.h"

namespace quorvane::options {

// WxH (or WXH), each side 1 to kMaxSurfaceSide.
std::optional<PixelSize> parseSize(std::string_view text);
// X's WxH, WxH+X+Y, WxH-X-Y (or mixed signs); each offset 0 to kMaxSurfaceSide.
bool parseGeometry(std::string_view text, PixelSize& size, std::optional<WindowPosition>& position);

// "grow, slide-right, slide-up" and "analogous, complementary, ...", and their help lines.
const std::string& animationNames();
const std::string& animationHelp();
const std::string& schemeNames();
const std::string& colorSchemeHelp();
// The largest side, as the help and the errors write it, and the help of --size.
const std::string& maxSide();
const std::string& sizeHelp();

}  // namespace quorvane::options
