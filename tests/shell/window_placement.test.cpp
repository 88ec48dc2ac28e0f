#include <gtest/gtest.h>

#include "shell/window_placement.h"

namespace tarnel {
namespace {

struct PlacementCase {
  const char* name;
  double width, height;
  std::optional<double> min_width, min_height;
  double scale;
  FrameExtents frame;
  PixelRect work_area;
  int frame_x, frame_y, client_width, client_height;
  double logical_x, logical_y;
};

TEST(CentredPlacement, CentresTheFrameOnTheWorkArea) {
  const PlacementCase cases[] = {
      // The main window on a 1920 × 1080 screen, with the frame this desktop's
      // window manager draws (borders 1, title bar and top border 20, bottom 5).
      {"main window", 1366, 820, 1024, 640, 1.0, {1, 1, 20, 5}, {0, 0, 1920, 1080}, 276, 120, 1366, 820, 276, 120},
      // The bottom border does not count: only the top is added to the height.
      {"tall bottom border", 1366, 820, 1024, 640, 1.0, {1, 1, 20, 300}, {0, 0, 1920, 1080}, 276, 120, 1366, 820,
       276, 120},
      // A panel on the left and one on top move the work area's origin.
      {"offset work area", 1366, 820, 1024, 640, 1.0, {1, 1, 20, 5}, {50, 30, 1870, 1050}, 301, 135, 1366, 820,
       301, 135},
      // Work area smaller than the window: negative offsets, rounded toward
      // zero (-51 exactly, and -65.5 → -65, not -66), nothing clamps them.
      {"small work area", 1366, 820, 1024, 640, 1.0, {8, 8, 31, 8}, {0, 0, 1280, 720}, -51, -65, 1366, 820, -51,
       -65},
      // 150 %: the client area is 1.5 times the configured size; 403.5 → 403.
      {"150 percent", 1366, 820, 1024, 640, 1.5, {12, 12, 46, 12}, {0, 0, 2880, 1620}, 403, 172, 2049, 1230,
       403 / 1.5, 172 / 1.5},
      // A configured size below the minimum is raised to it.
      {"below minimum", 800, 600, 1024, 640, 1.0, {0, 0, 0, 0}, {0, 0, 1920, 1080}, 448, 220, 1024, 640, 448, 220},
      // 200 %, the minimum in physical pixels too.
      {"200 percent below minimum", 800, 600, 1024, 640, 2.0, {0, 0, 0, 0}, {0, 0, 3840, 2160}, 896, 440, 2048, 1280,
       448, 220},
      // No minimum configured.
      {"no minimum", 800, 600, std::nullopt, std::nullopt, 1.0, {0, 0, 0, 0}, {0, 0, 1920, 1080}, 560, 240, 800, 600,
       560, 240},
  };
  for (const PlacementCase& c : cases) {
    SCOPED_TRACE(c.name);
    WindowConfig config;
    config.width = c.width;
    config.height = c.height;
    config.min_width = c.min_width;
    config.min_height = c.min_height;
    const RestoredPlacement placement = centred_placement(config, c.scale, c.frame, c.work_area);
    EXPECT_EQ(placement.frame_x, c.frame_x);
    EXPECT_EQ(placement.frame_y, c.frame_y);
    EXPECT_EQ(placement.client_width, c.client_width);
    EXPECT_EQ(placement.client_height, c.client_height);
    EXPECT_DOUBLE_EQ(placement.logical_x, c.logical_x);
    EXPECT_DOUBLE_EQ(placement.logical_y, c.logical_y);
    EXPECT_DOUBLE_EQ(placement.logical_client_width, c.client_width / c.scale);
    EXPECT_DOUBLE_EQ(placement.logical_client_height, c.client_height / c.scale);
  }
}

TEST(CentredPlacement, TheMainWindowsRecordGivesItsConfiguredClientArea) {
  const RestoredPlacement placement =
      centred_placement(main_window_config(), 1.25, FrameExtents{10, 10, 38, 10}, PixelRect{0, 0, 2400, 1350});
  EXPECT_EQ(placement.client_width, 1708);   // 1366 × 1.25 = 1707.5, rounded
  EXPECT_EQ(placement.client_height, 1025);  // 820 × 1.25
  EXPECT_EQ(placement.frame_x, (2400 - (1708 + 20)) / 2);
  EXPECT_EQ(placement.frame_y, (1350 - (1025 + 38)) / 2);
}

}  // namespace
}  // namespace tarnel
