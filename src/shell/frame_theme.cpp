/*
 * Chooses a light or dark window frame from the desktop's colour settings. Any high-contrast theme
 * gives Light before anything else is checked. Otherwise a dark preference, or a theme name ending
 * in a dark suffix, gives Dark. Name checks ignore ASCII case.
 */
#include "shell/frame_theme.h"

#include <algorithm>
#include <cctype>

namespace tarnel {
namespace {
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}
}  // namespace

bool is_high_contrast_theme(const std::string& theme_name) { return lower(theme_name).starts_with("highcontrast"); }

FrameTheme frame_theme_for(const DesktopColourSettings& settings) {
  if (is_high_contrast_theme(settings.theme_name)) return FrameTheme::Light;
  // Theme names carry their dark variant as "<name>-dark" or "<name>:dark".
  const std::string name = lower(settings.theme_name);
  // So "Adwaita-Dark" counts as dark.
  const bool dark_theme = ends_with(name, "-dark") || ends_with(name, ":dark");
  return settings.prefer_dark || dark_theme ? FrameTheme::Dark : FrameTheme::Light;
}

}  // namespace tarnel
