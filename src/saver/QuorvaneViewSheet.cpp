// The configuration sheet: loading, presetting and its four actions.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Interface.h"
#include "platform/Log.h"
#include "saver/Constants.h"
#include "saver/QuorvaneView.h"
#include "saver/Settings.h"

namespace quorvane {
namespace {

const char* const kProductWebsite = QUORVANE_WEBSITE;

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A bar-count title read leniently, as a menu title may carry more than a number: leading white
// space, an optional sign, then digits; whatever follows the digits is ignored, and a value
// beyond 64 bits is clamped to the nearest 64-bit value, so that its sign still counts. None
// when there are no digits.
std::optional<std::int64_t> clampedLeadingInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isAsciiSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Accumulate towards the sign so that the most negative value is reachable too.
  std::int64_t value = 0;
  bool clamped = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (clamped) continue;
    const int digit = text[i] - '0';
    if (negative ? value < (kMin + digit) / 10 : value > (kMax - digit) / 10) {
      value = negative ? kMin : kMax;
      clamped = true;
    } else {
      value = negative ? value * 10 - digit : value * 10 + digit;
    }
  }
  if (i == firstDigit) return std::nullopt;
  return value;
}

}  // namespace

bool QuorvaneView::hasConfigureSheet() {
  return true;
}

std::shared_ptr<NSWindow> QuorvaneView::configureSheet() {
  auto defaults = ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName);
  if (!configSheet) {
    // The loader reaches the view only through these outlets and actions.
    NSNibOwner owner;
    owner.addOutlet<NSWindow>("configSheet",
                              [this](std::shared_ptr<NSWindow> w) { setConfigSheet(w); });
    owner.addOutlet<NSPopUpButton>("animationTypePopUpButton",
                                   [this](auto m) { setAnimationTypePopUpButton(m); });
    owner.addOutlet<NSPopUpButton>("barCountPopUpButton",
                                   [this](auto m) { setBarCountPopUpButton(m); });
    owner.addOutlet<NSPopUpButton>("colorSchemePopUpButton",
                                   [this](auto m) { setColorSchemePopUpButton(m); });
    owner.addAction("colorSchemeUpdate", [this](NSObject* sender) { colorSchemeUpdate(sender); });
    owner.addAction("okClick", [this](NSObject* sender) { okClick(sender); });
    owner.addAction("infoClick", [this](NSObject* sender) { infoClick(sender); });
    owner.addAction("websiteClick", [this](NSObject* sender) { websiteClick(sender); });

    std::vector<std::shared_ptr<NSObject>> topLevelObjects;
    const bool loaded = NSBundle::bundleForClass(typeid(QuorvaneView))
                            .loadNibNamed("ConfigureSheet", owner, &topLevelObjects);
    if (!loaded) {
      log::warning("Failed to load configure sheet.");
      NSBeep();
    }
    if (animationTypePopUpButton) {
      animationTypePopUpButton->selectItemAtIndex(defaults->integerForKey(kAnimationTypeKey));
    }
    if (barCountPopUpButton) {
      if (const auto title = defaults->stringForKey(kBarCountKey)) {
        barCountPopUpButton->selectItemWithTitle(*title);
      }
    }
    if (colorSchemePopUpButton) {
      colorSchemePopUpButton->selectItemAtIndex(defaults->integerForKey(kColorSchemeTypeKey));
    }
  }
  return configSheet;
}

void QuorvaneView::colorSchemeUpdate(NSObject*) {
  if (barCountPopUpButton) barCountPopUpButton->setEnabled(true);
  const std::int64_t scheme =
      colorSchemePopUpButton ? colorSchemePopUpButton->indexOfSelectedItem() : -1;
  const ColorScheme* picked = colorSchemeFor(scheme);
  if (picked != nullptr && picked->forcedBarCount != 0 && barCountPopUpButton) {
    barCountPopUpButton->selectItemWithTitle(std::to_string(picked->forcedBarCount));
    barCountPopUpButton->setEnabled(false);
  }
}

void QuorvaneView::infoClick(NSObject*) {
  auto position = [](const std::shared_ptr<NSPopUpButton>& menu) {
    return static_cast<long>(menu ? menu->indexOfSelectedItem() : -1);
  };
  NSLog("===================== Info Clicked =====================");
  NSLog("infoAnimationType = %ld", position(animationTypePopUpButton));
  NSLog("infoBarCount = %ld", position(barCountPopUpButton));
  NSLog("infoColorScheme = %ld", position(colorSchemePopUpButton));
}

void QuorvaneView::okClick(NSObject*) {
  auto defaults = ScreenSaverDefaults::defaultsForModuleWithName(MyModuleName);

  std::int64_t newAnimationType =
      animationTypePopUpButton ? animationTypePopUpButton->indexOfSelectedItem() : -1;
  const std::optional<std::string> title =
      barCountPopUpButton ? barCountPopUpButton->titleOfSelectedItem() : std::nullopt;
  // 0 for a title that does not read as a number: neither gives a usable count.
  const std::int64_t titleCount = title ? clampedLeadingInteger(*title).value_or(0) : 0;
  std::int64_t newColorSchemeType =
      colorSchemePopUpButton ? colorSchemePopUpButton->indexOfSelectedItem() : -1;

  if (newAnimationType < 0) newAnimationType = 0;
  if (newColorSchemeType < 0) newColorSchemeType = 0;
  // A title that is no usable count (0 gives no layout) never reaches the store; a negative
  // one is replaced by the default count.
  std::int64_t newBarCount = barCount;
  if (!title) {
    NSLog("okClick barCount: no bar count selected, keeping %ld", static_cast<long>(barCount));
  } else if (titleCount == 0) {
    NSLog("okClick barCount: \"%s\" is not a positive number, keeping %ld", title->c_str(),
          static_cast<long>(barCount));
  } else {
    newBarCount = titleCount < 0 ? 7 : titleCount;
  }

  NSLog("okClick animationType: %ld", static_cast<long>(newAnimationType));
  NSLog("okClick barCount: %ld", static_cast<long>(newBarCount));
  NSLog("okClick colorSchemeType: %ld", static_cast<long>(newColorSchemeType));

  saveSettings(*defaults, newAnimationType, newBarCount, newColorSchemeType,
               {animationType, barCount, colorSchemeType});
  NSApplication::sharedApplication().endSheet(configSheet);
}

void QuorvaneView::websiteClick(NSObject*) {
  const auto url = NSURL::initWithString(kProductWebsite);
  const bool success = url && NSWorkspace::sharedWorkspace().openURL(url->absoluteURL());
  NSLog("%s", success ? "success is YES" : "success is NO");
}

}  // namespace quorvane
