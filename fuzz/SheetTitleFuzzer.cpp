// The configuration sheet's OK action reading a bar-count title it did not make: any text as
// the selected title of the bar-count menu, any positions in the other two. The count saved and
// read back must be what a decimal reading of the title gives, clamped to 64 bits (7 for a
// negative one), or the old count when the title is not a number, and never 0.
#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/AppKit.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/QuorvaneView.h"
#include "support/FixedPopUpButton.h"

namespace {

using quorvane::testing::FixedPopUpButton;  // what the input says, title and position alike

// The reading the sheet documents, written independently: blanks, a sign, digits, anything.
std::optional<std::int64_t> reference(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) i++;
  text.remove_prefix(i);
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text[0] == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    return text[0] == '-' ? INT64_MIN : INT64_MAX;  // clamped, so the sign still counts
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const auto typeIndex = data.ConsumeIntegral<std::int64_t>();
  const auto schemeIndex = data.ConsumeIntegral<std::int64_t>();
  const bool noTitle = data.ConsumeProbability<float>() < 0.05f;
  const bool pickScheme = data.ConsumeBool();
  const std::string title = data.ConsumeRemainingBytesAsString();

  quorvane::ScreenSaverDefaults::resetProcessState();
  auto view = quorvane::ScreenSaverView::make<quorvane::QuorvaneView>(
      quorvane::NSMakeRect(0, 0, 8, 8), false);
  fuzz::require(view != nullptr, "no view");
  const std::int64_t before = view->getBarCount();
  auto barMenu = std::make_shared<FixedPopUpButton>(
      0, noTitle ? std::nullopt : std::optional<std::string>(title));
  view->setAnimationTypePopUpButton(std::make_shared<FixedPopUpButton>(typeIndex, "type"));
  view->setBarCountPopUpButton(barMenu);
  view->setColorSchemePopUpButton(std::make_shared<FixedPopUpButton>(schemeIndex, "scheme"));
  if (pickScheme) view->colorSchemeUpdate(nullptr);  // may force the title to "3" or "7"

  const auto shown = barMenu->titleOfSelectedItem();
  view->okClick(nullptr);
  const std::optional<std::int64_t> read = shown ? reference(*shown) : std::nullopt;
  std::int64_t expected = before;
  if (read && *read != 0) expected = *read < 0 ? 7 : *read;
  fuzz::require(view->getBarCount() == expected, "the saved bar count is not the title's");
  fuzz::require(view->getBarCount() != 0, "a bar count of 0 was saved");
  fuzz::require(view->getAnimationType() >= 0 && view->getColorSchemeType() >= 0,
                "a negative menu position was saved");
  return 0;
}
