// A menu that holds whatever position and title it is given, with no list of items behind them:
// for driving the sheet's OK action with exact choices, including ones no real menu would show.
// Header-only and free of GoogleTest, so the fuzz targets use it too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/AppKit.h"

namespace quorvane::testing {

class FixedPopUpButton : public NSPopUpButton {
 public:
  FixedPopUpButton(std::int64_t index, std::optional<std::string> title)
      : index_(index), title_(std::move(title)) {}
  void selectItemAtIndex(std::int64_t index) override { index_ = index; }
  void selectItemWithTitle(const std::string& title) override { title_ = title; }
  std::int64_t indexOfSelectedItem() const override { return index_; }
  std::optional<std::string> titleOfSelectedItem() const override { return title_; }
  void setEnabled(bool) override {}

 private:
  std::int64_t index_;
  std::optional<std::string> title_;
};

}  // namespace quorvane::testing
