/*
 * Checks frame_theme_for, which picks a light or dark frame from a theme name and a prefer-dark
 * flag. Dark comes from the flag or from a dark variant after a dash or colon, in either case. Any
 * high-contrast theme stays light, even with the flag set.
 */
#include <gtest/gtest.h>

#include "shell/frame_theme.h"

namespace tarnel {
namespace {

TEST(FrameTheme, DarkOnlyWhenTheDesktopPrefersDarkAndHighContrastIsOff) {
  const struct {
    const char* theme;
    bool prefer_dark;
    FrameTheme expected;
  } cases[] = {
      {"Adwaita", false, FrameTheme::Light},
      {"Adwaita", true, FrameTheme::Dark},
      {"Adwaita-dark", false, FrameTheme::Dark},
      {"Arc-Dark", false, FrameTheme::Dark},
      {"Adwaita:dark", false, FrameTheme::Dark},
      {"Darkly", false, FrameTheme::Light},  // a name is not a variant
      {"", false, FrameTheme::Light},
      {"HighContrast", true, FrameTheme::Light},
      {"HighContrastInverse", false, FrameTheme::Light},
      {"highcontrast-dark", false, FrameTheme::Light},
  };
  for (const auto& c : cases) {
    // The theme and the flag are passed braced as one value, and both are printed on failure.
    EXPECT_EQ(frame_theme_for({c.theme, c.prefer_dark}), c.expected) << c.theme << " prefer-dark " << c.prefer_dark;
  }
}

}  // namespace
}  // namespace tarnel
