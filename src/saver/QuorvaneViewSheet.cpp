// The configuration sheet: loading, presetting and its four actions.
#include "saver/QuorvaneView.h"

namespace quorvane {

bool QuorvaneView::hasConfigureSheet() { return true; }

std::shared_ptr<NSWindow> QuorvaneView::configureSheet() { return configSheet; }

void QuorvaneView::colorSchemeUpdate(NSObject*) {}
void QuorvaneView::infoClick(NSObject*) {}
void QuorvaneView::okClick(NSObject*) {}
void QuorvaneView::websiteClick(NSObject*) {}

}  // namespace quorvane
