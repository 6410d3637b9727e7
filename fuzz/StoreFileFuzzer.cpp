// The settings store reading a file it did not write: any bytes as settings.ini in a private
// configuration directory, or in a file of the user's that settings.ini links to. Opening and
// reading must give integers or the registered defaults (never a crash), and a save over such
// a file must succeed, read back exactly, keep an unreadable file aside, keep the link and
// leave no temporary file behind.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "platform/ScreenSaverDefaults.h"
#include "saver/QuorvaneView.h"
#include "saver/Settings.h"

namespace fs = std::filesystem;
using quorvane::NSNumber;
using quorvane::ScreenSaverDefaults;

namespace {

const char* const kKeys[] = {quorvane::kAnimationTypeKey, quorvane::kBarCountKey,
                             quorvane::kColorSchemeTypeKey};

void readAll(const ScreenSaverDefaults& store) {
  for (const char* key : kKeys) {
    const auto object = store.objectForKey(key);
    fuzz::require(object.has_value(), "a registered key reads as nothing");
    fuzz::require(store.integerForKey(key) == object->longLongValue(), "integer differs");
    fuzz::require(store.stringForKey(key) == std::to_string(object->longLongValue()),
                  "text differs");
  }
  (void)store.objectForKey("NoSuchKey");
  (void)store.stringForKey("");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  const std::int64_t saved[] = {data.ConsumeIntegral<std::int64_t>(),
                                data.ConsumeIntegral<std::int64_t>(),
                                data.ConsumeIntegral<std::int64_t>()};
  const bool save = data.ConsumeBool();
  const bool linked = data.ConsumeBool();
  const std::string contents = data.ConsumeRemainingBytesAsString();

  ScreenSaverDefaults::resetProcessState();
  const auto path = ScreenSaverDefaults::settingsFilePath();
  fuzz::require(path.has_value(), "no settings path in a private configuration directory");
  const fs::path file(*path);
  const fs::path dir = file.parent_path();
  // As a dotfile manager links it: the file lives in a directory of its own.
  const fs::path dotfiles = dir.parent_path() / "dotfiles";
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  fs::remove_all(dotfiles, ignored);
  fs::create_directories(dir);
  fs::path written = file;
  if (linked) {
    fs::create_directories(dotfiles);
    written = dotfiles / "quorvane.ini";
    fs::create_symlink(written, file);
  }
  std::ofstream(written, std::ios::binary)
      .write(contents.data(), static_cast<std::streamsize>(contents.size()));

  {
    // The module's own path: register, read the three settings, log them.
    auto view = quorvane::ScreenSaverView::make<quorvane::QuorvaneView>(
        quorvane::NSMakeRect(0, 0, 4, 4), false);
    fuzz::require(view != nullptr, "no view");
    auto store = ScreenSaverDefaults::defaultsForModuleWithName(quorvane::MyModuleName);
    readAll(*store);
    fuzz::require(view->getBarCount() == store->integerForKey(quorvane::kBarCountKey),
                  "the view read another bar count than the store holds");
  }
  if (save) {
    auto store = ScreenSaverDefaults::defaultsForModuleWithName(quorvane::MyModuleName);
    for (int i = 0; i < 3; i++) store->setObject(NSNumber::numberWithLong(saved[i]), kKeys[i]);
    fuzz::require(store->synchronize(), "a save into a writable directory failed");
    ScreenSaverDefaults::resetProcessState();
    auto reopened = ScreenSaverDefaults::defaultsForModuleWithName(quorvane::MyModuleName);
    for (int i = 0; i < 3; i++) {
      fuzz::require(reopened->integerForKey(kKeys[i]) == saved[i], "a saved value was lost");
    }
    fuzz::require(fs::is_symlink(file) == linked, "the link was replaced");
    const std::string base = written.filename().string();
    for (const auto& entry : fs::directory_iterator(written.parent_path())) {
      const std::string name = entry.path().filename().string();
      fuzz::require(name == base || name == base + ".broken" || name == "settings.ini",
                    "a temporary file was left behind");
    }
  }
  ScreenSaverDefaults::resetProcessState();
  return 0;
}
