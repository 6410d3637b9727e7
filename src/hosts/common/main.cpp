// The `quorvane` executable: `quorvane render ...` is the headless host, anything else the X11
// host.
#include <cstdio>

#include "hosts/common/Options.h"
#include "hosts/headless/HeadlessHost.h"
#ifdef QUORVANE_HAVE_X11
#include "hosts/x11/X11Host.h"
#endif

int main(int argc, char** argv) {
  const quorvane::ParseResult parsed = quorvane::parseOptions(argc, argv);
  switch (parsed.kind) {
    case quorvane::ParseResult::Kind::Help:
    case quorvane::ParseResult::Kind::Version:
      std::fputs(parsed.text.c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case quorvane::ParseResult::Kind::Error:
      std::fprintf(stderr, "%s\n", parsed.text.c_str());
      return parsed.exitStatus();
    case quorvane::ParseResult::Kind::Run:
      break;
  }
  if (parsed.options.mode == quorvane::Options::Mode::Render) {
    return quorvane::headless::render(parsed.options);
  }
#ifdef QUORVANE_HAVE_X11
  return quorvane::x11::run(parsed.options);
#else
  std::fputs(
      "quorvane: this build has no X11 host (Xlib was not found); use 'quorvane render' to "
      "draw to files\n",
      stderr);
  return 2;
#endif
}
