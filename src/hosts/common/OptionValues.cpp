/*
 * Turns the text of option values into numbers and builds the name lists that the help and the
 * error messages share. The parsers only report failure, as an empty optional or false, and leave
 * the wording of the error to the caller. The lists come from the same tables that the name
 * lookups use, and each one is built on first use and then kept for the rest of the run.
 */
#include "hosts/common/OptionValues.h"

#include <cctype>

#include "platform/ScreenSaverView.h"
#include "platform/StrictInteger.h"
#include "saver/ColorSchemes.h"
#include "saver/Constants.h"

namespace quorvane {
namespace {

// The detour through unsigned char is needed because std::tolower is undefined for negative
// values, which a plain char may hold for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool validSide(int side) {
  return side >= 1 && side <= kMaxSurfaceSide;
}

// The command-line names of the animation types.
constexpr std::pair<std::string_view, std::int64_t> kAnimationNames[] = {
    {"grow", AnimationTypeGrow},
    {"slide-right", AnimationTypeSlideRight},
    {"slide-up", AnimationTypeSlideUp},
};

// "a, b, c": the names of a table's rows, for the help and the errors.
template <class Rows, class NameOf>
std::string joinedNames(const Rows& rows, NameOf nameOf) {
  std::string list;
  for (const auto& row : rows) {
    if (!list.empty()) list += ", ";
    list += nameOf(row);
  }
  return list;
}

}  // namespace

namespace options {

// Splits at the first x only, so "1280x720" gives 1280 and 720, while "1x2x3" leaves "2x3" as the
// height, which is no integer and is refused.
std::optional<PixelSize> parseSize(std::string_view text) {
  const auto x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const auto w = parseStrictInteger<int>(text.substr(0, x));
  const auto h = parseStrictInteger<int>(text.substr(x + 1));
  if (!w || !h || !validSide(*w) || !validSide(*h)) return std::nullopt;
  return PixelSize{*w, *h};
}

bool parseGeometry(std::string_view text, PixelSize& size,
                   std::optional<WindowPosition>& position) {
  // Without a sign, signAt is npos and substr takes the whole text as the size. The size cannot be
  // left out: "+10+20" has an empty size part and fails.
  const auto signAt = text.find_first_of("+-");
  const auto parsedSize = parseSize(text.substr(0, signAt));
  if (!parsedSize) return false;
  if (signAt == std::string_view::npos) {
    size = *parsedSize;
    // Clears the position an earlier --geometry may have set, so the last one given counts as a
    // whole.
    position.reset();
    return true;
  }
  const std::string_view offsets = text.substr(signAt);
  // The search starts at 1 to skip the leading sign. For "800x600+10-20" the offsets are "+10-20",
  // secondSign is 3, x reads "10" and y reads "20".
  const auto secondSign = offsets.find_first_of("+-", 1);
  if (secondSign == std::string_view::npos) return false;
  // Unsigned digits only: the sign in front was already read.
  const auto x = parseStrictInteger<unsigned>(offsets.substr(1, secondSign - 1));
  const auto y = parseStrictInteger<unsigned>(offsets.substr(secondSign + 1));
  const auto limit = static_cast<unsigned>(kMaxSurfaceSide);
  if (!x || !y || *x > limit || *y > limit) return false;
  // The outputs are written only after the last check, so a refused text leaves the caller's
  // values as they were. The signs are kept as flags beside the numbers because -0 and +0 name
  // different edges.
  size = *parsedSize;
  position = WindowPosition{static_cast<int>(*x), static_cast<int>(*y), offsets[0] == '-',
                            offsets[secondSign] == '-'};
  return true;
}

const std::string& animationNames() {
  static const std::string names =
      joinedNames(kAnimationNames, [](const auto& row) { return row.first; });
  return names;
}

const std::string& animationHelp() {
  static const std::string help = animationNames() + ", or a number (for this run only)";
  return help;
}

const std::string& schemeNames() {
  static const std::string names =
      joinedNames(kColorSchemes, [](const ColorScheme& scheme) { return scheme.name; });
  return names;
}

const std::string& colorSchemeHelp() {
  static const std::string help = schemeNames() + ", or a number (for this run only)";
  return help;
}

const std::string& maxSide() {
  static const std::string text = std::to_string(kMaxSurfaceSide);
  return text;
}

const std::string& sizeHelp() {
  static const std::string help =
      "size of the picture (default 1280x720, sides up to " + maxSide() + ")";
  return help;
}

}  // namespace options

// A bare "0x" is too short for the hex branch and fails as decimal, and "010" is ten, not octal.
// The upper bound is tested explicitly because unsigned long has 64 bits on some platforms.
std::optional<unsigned long> parseWindowId(std::string_view text) {
  std::optional<unsigned long> id;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    id = parseStrictInteger<unsigned long>(text.substr(2), 16);
  } else {
    id = parseStrictInteger<unsigned long>(text, 10);
  }
  if (!id || *id == 0 || *id > 0xFFFFFFFFul) return std::nullopt;
  return id;
}

// Names are tried first, in any letter case. Other text must be a 64-bit integer, which is
// returned without checking that it stands for a known type.
std::optional<std::int64_t> parseAnimationType(std::string_view text) {
  const std::string name = lower(text);
  for (const auto& [known, type] : kAnimationNames) {
    if (name == known) return type;
  }
  return parseStrictInteger<std::int64_t>(text);
}

std::optional<std::int64_t> parseColorScheme(std::string_view text) {
  if (const ColorScheme* scheme = colorSchemeNamed(lower(text))) return scheme->type;
  return parseStrictInteger<std::int64_t>(text);
}

}  // namespace quorvane
