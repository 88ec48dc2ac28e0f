#pragma once
// Downloads that pages start: the user chooses where each one is saved (the
// desktop's save dialog, in the download folder, with the name the page
// suggested); cancelling there ends the download with nothing written. When
// it ends, a notice in the page's window says whether it was saved.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace tarnel {

// Asks the user about every download of `context`.
void ask_where_downloads_go(WebKitWebContext* context);

// The save dialog for `suggested_name`, not yet shown: modal over `parent`,
// in the user's download folder (the home folder when there is none), asking
// before it replaces a file. Its responses are GTK_RESPONSE_ACCEPT for Save
// and GTK_RESPONSE_CANCEL for Cancel.
GtkWidget* make_save_dialog(GtkWindow* parent, const char* suggested_name);

}  // namespace tarnel
