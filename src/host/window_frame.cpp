/*
 * Talks to an X11 window manager for a GTK window: it asks for the size of the frame the manager
 * will draw, and marks the window with the dark or light frame variant that the desktop's GTK
 * settings call for. request_frame_extents sends the request to the root window, then polls the
 * window's frame-extents property until the manager has written it or the wait runs out.
 * follow_frame_theme hooks the settings' change notifications and the window's realize and map
 * signals, so apply_frame_theme writes the variant again after each of them. Windows that are not
 * X11 windows are left alone.
 */
#include "host/window_frame.h"

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tarnel {
namespace {

// Asking is one round trip to the window manager; this bounds the wait for a
// manager that advertises the request but does not answer.
constexpr int kFrameExtentsPolls = 200;
// Together at most 200 × 500 µs, about 0.1 s of sleeping, before the request is given up.
constexpr gulong kFrameExtentsPollMicroseconds = 500;

bool read_frame_extents(Display* display, Window xid, Atom property, FrameExtents& extents) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  const int status =
      XGetWindowProperty(display, xid, property, 0, 4, False, XA_CARDINAL, &type, &format, &count, &remaining, &data);
  // Anything but exactly four 32-bit cardinals counts as not yet written, and extents is left
  // untouched.
  bool found = status == Success && data && type == XA_CARDINAL && format == 32 && count == 4;
  if (found) {
    // Xlib hands back format-32 items as longs, whatever the size of long.
    const long* values = reinterpret_cast<const long*>(data);
    extents = FrameExtents{static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                           static_cast<int>(values[3])};
  }
  if (data) XFree(data);
  return found;
}

void apply_frame_theme(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
  const FrameTheme theme = desktop_frame_theme(gtk_widget_get_settings(GTK_WIDGET(window)));
  // The property that window managers read for a client's frame variant.
  gdk_x11_window_set_theme_variant(gdk_window, const_cast<char*>(theme == FrameTheme::Dark ? "dark" : "light"));
}

}  // namespace

FrameExtents request_frame_extents(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return {};
  GdkScreen* screen = gdk_window_get_screen(gdk_window);
  if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"))) {
    return {};
  }
  Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
  const Window xid = GDK_WINDOW_XID(gdk_window);
  const Atom property = XInternAtom(display, "_NET_FRAME_EXTENTS", False);

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
  event.xclient.format = 32;
  // Sent to the root with the substructure masks, which is where the window manager takes client
  // requests.
  XSendEvent(display, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureNotifyMask | SubstructureRedirectMask, &event);

  FrameExtents extents;
  for (int poll = 0; poll < kFrameExtentsPolls; ++poll) {
    // Flushes the request and waits for the server before each read, so the first read follows the
    // request's delivery.
    XSync(display, False);
    if (read_frame_extents(display, xid, property, extents)) return extents;
    g_usleep(kFrameExtentsPollMicroseconds);
  }
  return {};
}

FrameTheme desktop_frame_theme(GtkSettings* settings) {
  gchar* theme_name = nullptr;
  gboolean prefer_dark = FALSE;
  g_object_get(settings, "gtk-theme-name", &theme_name, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
  DesktopColourSettings colours{theme_name ? theme_name : "", prefer_dark != FALSE};
  g_free(theme_name);
  return frame_theme_for(colours);
}

void follow_frame_theme(GtkWindow* window) {
  // The unary plus turns the capture-free lambda into a plain function pointer for G_CALLBACK.
  auto changed = +[](GObject*, GParamSpec*, gpointer data) { apply_frame_theme(GTK_WINDOW(data)); };
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  // Connected to the window: disconnected when the window goes away.
  g_signal_connect_object(settings, "notify::gtk-theme-name", G_CALLBACK(changed), window, G_CONNECT_AFTER);
  g_signal_connect_object(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(changed), window,
                          G_CONNECT_AFTER);
  // The toolkit writes its own variant when it realizes and maps a window.
  auto reapply = +[](GtkWidget* widget, gpointer) { apply_frame_theme(GTK_WINDOW(widget)); };
  g_signal_connect_after(window, "realize", G_CALLBACK(reapply), nullptr);
  g_signal_connect_after(window, "map", G_CALLBACK(reapply), nullptr);
  // An already realized window gets no further realize signal, so its variant is set here.
  if (gtk_widget_get_realized(GTK_WIDGET(window))) apply_frame_theme(window);
}

}  // namespace tarnel
