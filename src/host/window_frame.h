#pragma once
// The window manager's side of the main window: the frame it puts around the
// client area, and the frame's dark or light theme.
#include <gtk/gtk.h>

#include "shell/frame_theme.h"
#include "shell/window_placement.h"

namespace tarnel {

// The frame the window manager will put around `window`, which must be
// realized and not yet shown, in physical pixels. Zeros where no window
// manager can tell (none running, or one without the request).
FrameExtents request_frame_extents(GtkWindow* window);

// The frame theme that the desktop's current settings ask for.
FrameTheme desktop_frame_theme(GtkSettings* settings);

// Gives `window` the desktop's frame theme now and again whenever the
// desktop's colour settings change, for as long as the window lives.
void follow_frame_theme(GtkWindow* window);

}  // namespace tarnel
