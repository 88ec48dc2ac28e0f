#pragma once
// Dark or light window frame from the desktop's colour-scheme settings.
#include <string>

namespace tarnel {

enum class FrameTheme { Light, Dark };

// What the desktop says about colours: the toolkit theme's name and whether
// applications are asked to prefer a dark variant.
struct DesktopColourSettings {
  std::string theme_name;
  bool prefer_dark = false;
};

// A high-contrast theme ("HighContrast", "HighContrastInverse").
bool is_high_contrast_theme(const std::string& theme_name);

// Dark when the desktop prefers dark colours (the preference, or a dark
// theme variant such as "Adwaita-dark") and high contrast is off.
FrameTheme frame_theme_for(const DesktopColourSettings& settings);

}  // namespace tarnel
