// A GTK module for start-up measurements: loaded into a program through
// GTK_MODULES=<path of this module>, it writes the CLOCK_MONOTONIC time in
// nanoseconds, as decimal text and a line break, to the file descriptor named
// by TARNEL_LOAD_PROBE_FD when the first web view of the process finishes its
// first load. The program itself is unchanged.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

int probe_fd = -1;

gboolean on_load_changed(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2 || g_value_get_enum(&values[1]) != WEBKIT_LOAD_FINISHED) return TRUE;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const std::string line =
      std::to_string(static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec) + "\n";
  if (write(probe_fd, line.data(), line.size()) < 0) {
    // the measuring side is gone; nothing to report to
  }
  close(probe_fd);
  return FALSE;  // once
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) {
  const char* fd = std::getenv("TARNEL_LOAD_PROBE_FD");
  if (!fd) return;
  probe_fd = std::atoi(fd);
  // The web view's helper processes are not to load the probe as well.
  g_unsetenv("GTK_MODULES");
  g_unsetenv("TARNEL_LOAD_PROBE_FD");
  g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);  // its signals exist once the class does
  const guint signal = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
  g_signal_add_emission_hook(signal, 0, on_load_changed, nullptr, nullptr);
}
