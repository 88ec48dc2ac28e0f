/*
 * Computes where the restored main window goes. The client size is the logical configuration times
 * the scale, raised to any minimum. The frame is then centred in the work area, and the logical
 * values are the physical ones divided by the scale.
 */
#include "shell/window_placement.h"

#include <algorithm>
#include <cmath>

namespace tarnel {
namespace {
// lround rounds halves away from zero: 801 × 1.5 = 1201.5 becomes 1202.
int to_physical(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }
}  // namespace

RestoredPlacement centred_placement(const WindowConfig& config, double scale, const FrameExtents& frame,
                                    const PixelRect& work_area) {
  RestoredPlacement placement;
  placement.client_width = to_physical(config.width, scale);
  placement.client_height = to_physical(config.height, scale);
  if (config.min_width) placement.client_width = std::max(placement.client_width, to_physical(*config.min_width, scale));
  if (config.min_height)
    placement.client_height = std::max(placement.client_height, to_physical(*config.min_height, scale));

  const int outer_width = placement.client_width + frame.left + frame.right;
  const int outer_height = placement.client_height + frame.top;
  // Integer division truncates toward zero, also for a negative difference.
  placement.frame_x = work_area.x + (work_area.width - outer_width) / 2;
  placement.frame_y = work_area.y + (work_area.height - outer_height) / 2;

  placement.logical_x = placement.frame_x / scale;
  placement.logical_y = placement.frame_y / scale;
  placement.logical_client_width = placement.client_width / scale;
  placement.logical_client_height = placement.client_height / scale;
  return placement;
}

}  // namespace tarnel
