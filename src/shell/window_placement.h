#pragma once
// Where the main window goes when it is not maximised: its client area at the
// configured size, its frame centred on the primary monitor's work area.
#include "shell/app_config.h"

namespace tarnel {

// Physical pixels.
struct PixelRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The frame the window manager puts around a client area, physical pixels.
struct FrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

struct RestoredPlacement {
  // Top-left corner of the frame, physical pixels.
  int frame_x = 0, frame_y = 0;
  // Client area, physical pixels.
  int client_width = 0, client_height = 0;
  // The same in logical pixels (physical divided by the scale).
  double logical_x = 0, logical_y = 0;
  double logical_client_width = 0, logical_client_height = 0;
};

// `scale` is the monitor's physical pixels per logical pixel; `work_area` is
// the monitor's work area in physical pixels. The frame's left and right
// borders and its top count toward the size that is centred; the bottom
// border does not. A work area smaller than the window gives a negative
// offset, rounded toward zero, and nothing else clamps it.
RestoredPlacement centred_placement(const WindowConfig& config, double scale, const FrameExtents& frame,
                                    const PixelRect& work_area);

}  // namespace tarnel
