#pragma once
// Takes drops onto a web view away from the page: the dragged files and the
// pointer's position go to a listener as the shell's own drag events.
#include <webkit2/webkit2.h>

#include <functional>

#include "shell/drag_drop.h"

namespace tarnel {

// Replaces the web view's own drop handling for as long as the view lives.
// `deliver` runs each event; it is called inside the toolkit's handlers, so it
// must not unwind.
void take_drops(WebKitWebView* view, std::function<void(const DragDropEvent&)> deliver);

}  // namespace tarnel
