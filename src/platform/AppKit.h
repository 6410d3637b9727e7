// The interface objects a configuration sheet is made of. Each toolkit host supplies concrete
// classes; tests supply in-memory ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane {

class NSObject {
 public:
  virtual ~NSObject() = default;
};

// A sheet's window. The module only hands it to the host and to endSheet.
class NSWindow : public NSObject {};

class NSPopUpButton : public NSObject {
 public:
  virtual void selectItemAtIndex(std::int64_t index) = 0;
  virtual void selectItemWithTitle(const std::string& title) = 0;
  // -1 when no item is selected.
  virtual std::int64_t indexOfSelectedItem() const = 0;
  // None when no item is selected.
  virtual std::optional<std::string> titleOfSelectedItem() const = 0;
  virtual void setEnabled(bool enabled) = 0;
};

}  // namespace quorvane
