// The frame the window manager gives the main window, and its theme.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

#include "host/window_frame.h"

namespace tarnel {
namespace {

class WindowFrame : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // Realizing creates the X window before it is shown, so its properties can be set and read
    // beforehand.
    gtk_widget_realize(window_);
  }
  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
  }

  // Both helpers need the GDK window made by the realize in SetUp.
  Display* display() const { return GDK_WINDOW_XDISPLAY(gtk_widget_get_window(window_)); }
  Window xid() const { return GDK_WINDOW_XID(gtk_widget_get_window(window_)); }

  std::optional<std::string> theme_variant() const {
    // XSync makes the server process every request GTK has sent before the property is read.
    XSync(display(), False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so up to 256 bytes of any type are read.
    XGetWindowProperty(display(), xid(), XInternAtom(display(), "_GTK_THEME_VARIANT", False), 0, 64, False,
                       AnyPropertyType, &type, &format, &count, &remaining, &data);
    std::optional<std::string> value;
    // An absent property leaves type None and gives std::nullopt, which fails the comparisons
    // below.
    if (type != None && data) value = std::string(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    return value;
  }

  GtkWidget* window_ = nullptr;
};

TEST_F(WindowFrame, ThemeFollowsTheDesktopSettingsWhileTheWindowLives) {
  GtkSettings* settings = gtk_widget_get_settings(window_);
  // The test starts from a light theme with no dark preference.
  g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE, nullptr);
  follow_frame_theme(GTK_WINDOW(window_));
  EXPECT_EQ(theme_variant(), "light");
  gtk_widget_show(window_);
  while (gtk_events_pending()) gtk_main_iteration();
  EXPECT_EQ(theme_variant(), "light") << "showing the window keeps its frame theme";

  // As the table shows, dark comes from a dark theme name or from prefer-dark with Adwaita, while
  // both high-contrast themes stay light; the last row returns to the start.
  struct Case {
    const char* theme;
    gboolean prefer_dark;
    const char* variant;
  } cases[] = {
      {"Adwaita-dark", FALSE, "dark"},
      {"Adwaita", FALSE, "light"},
      {"Adwaita", TRUE, "dark"},
      {"HighContrast", TRUE, "light"},
      {"HighContrastInverse", FALSE, "light"},
      {"Adwaita", FALSE, "light"},
  };
  for (const Case& c : cases) {
    // The variant is read right after the setting changes, with no main loop iteration, so the
    // window's property must change while the setting is being set.
    g_object_set(settings, "gtk-theme-name", c.theme, "gtk-application-prefer-dark-theme", c.prefer_dark, nullptr);
    EXPECT_EQ(theme_variant(), c.variant) << c.theme << " prefer-dark=" << c.prefer_dark;
  }
}

// The frame asked for before the window is shown is the one the window
// manager puts around it once shown (the test display runs one).
TEST_F(WindowFrame, ExtentsAskedBeforeShowingMatchTheShownFrame) {
  // The extents are asked for while the window is realized but not yet shown.
  const FrameExtents asked = request_frame_extents(GTK_WINDOW(window_));
  EXPECT_GT(asked.top, 0) << "a title bar";

  gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
  gtk_widget_show(window_);
  std::optional<std::vector<long>> shown;
  // The property is polled every 10 ms for up to 5 s while the window manager frames the window.
  const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!shown && g_get_monotonic_time() < deadline) {
    while (gtk_events_pending()) gtk_main_iteration();
    XSync(display(), False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    // _NET_FRAME_EXTENTS holds four CARDINALs: left, right, top, bottom.
    XGetWindowProperty(display(), xid(), XInternAtom(display(), "_NET_FRAME_EXTENTS", False), 0, 4, False,
                       XA_CARDINAL, &type, &format, &count, &remaining, &data);
    if (data && count == 4) {
      // Xlib returns format-32 data as an array of long, also where long is 64 bits.
      const long* values = reinterpret_cast<const long*>(data);
      shown = std::vector<long>(values, values + 4);
    }
    if (data) XFree(data);
    g_usleep(10000);
  }
  ASSERT_TRUE(shown);
  // The asked extents are compared in the property's own order.
  EXPECT_EQ(*shown, (std::vector<long>{asked.left, asked.right, asked.top, asked.bottom}));
}

}  // namespace
}  // namespace tarnel
