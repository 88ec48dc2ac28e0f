#include "host/downloads.h"

#include <glib/gstdio.h>
#include <unistd.h>

#include <string>

#include "host/page_notice.h"
#include "shell/page_prompts.h"

namespace tarnel {
namespace {

constexpr const char* kDownloadKey = "tarnel-download";

// What the window knows of one download.
struct DownloadState {
  std::string file_name;  // as saved, or as the page named it
  // The download is written under a temporary name beside the chosen file
  // and takes the chosen name only once it is complete: a failed download
  // leaves neither a partial file nor, when the user chose to replace a
  // file, a replaced one.
  std::string chosen_path;
  std::string temporary_path;
  bool failed = false;
};

// Reserves a temporary name in the folder of `path`; empty when the folder
// takes no new file (the download then fails on its own).
std::string reserve_temporary_beside(const std::string& path) {
  gchar* folder = g_path_get_dirname(path.c_str());
  std::string name = std::string(folder) + "/.tarnel-download-XXXXXX";
  g_free(folder);
  const int fd = g_mkstemp(name.data());
  if (fd < 0) return {};
  close(fd);
  return name;
}

DownloadState& state_of(WebKitDownload* download) {
  return *static_cast<DownloadState*>(g_object_get_data(G_OBJECT(download), kDownloadKey));
}

GtkWindow* window_of(WebKitDownload* download) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view) return nullptr;
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
}

void tell(WebKitDownload* download, const std::string& text) {
  if (WebKitWebView* view = webkit_download_get_web_view(download)) show_page_notice(view, text);
}

// A download waiting for the save dialog's answer.
struct PendingSave {
  WebKitDownload* download;
  bool answered = false;
  explicit PendingSave(WebKitDownload* d) : download(WEBKIT_DOWNLOAD(g_object_ref(d))) {}
  ~PendingSave() {
    // The dialog went without an answer (its window closed): nothing chosen.
    if (!answered) webkit_download_cancel(download);
    g_object_unref(download);
  }
};

void on_save_dialog_response(GtkDialog* dialog, gint response, PendingSave* pending) {
  WebKitDownload* download = pending->download;
  pending->answered = true;
  gchar* path = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  if (!path) {
    // Nothing was chosen, so nothing has been written.
    webkit_download_cancel(download);
  } else {
    DownloadState& state = state_of(download);
    gchar* name = g_path_get_basename(path);
    state.file_name = name;
    g_free(name);
    state.chosen_path = path;
    g_free(path);
    state.temporary_path = reserve_temporary_beside(state.chosen_path);
    const std::string& destination = state.temporary_path.empty() ? state.chosen_path : state.temporary_path;
    // The temporary file exists already; the chosen one, if it exists, the
    // dialog has asked about.
    webkit_download_set_allow_overwrite(download, TRUE);
    gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, nullptr);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested_name, gpointer) {
  const std::string name = save_file_name(suggested_name ? suggested_name : "");
  state_of(download).file_name = name;
  GtkWidget* dialog = make_save_dialog(window_of(download), name.c_str());
  auto* pending = new PendingSave(download);
  g_object_set_data_full(G_OBJECT(dialog), "tarnel-pending-save", pending,
                         [](gpointer data) { delete static_cast<PendingSave*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_dialog_response), pending);
  // The download waits for the answer; the main loop and the page go on.
  gtk_widget_show(dialog);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  DownloadState& state = state_of(download);
  state.failed = true;
  if (!state.temporary_path.empty()) g_unlink(state.temporary_path.c_str());
  // Cancelled in the save dialog: the user knows.
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return;
  tell(download, download_failed_text(state.file_name));
}

void on_finished(WebKitDownload* download, gpointer) {
  DownloadState& state = state_of(download);
  if (state.failed) return;
  if (!state.temporary_path.empty() && g_rename(state.temporary_path.c_str(), state.chosen_path.c_str()) != 0) {
    g_unlink(state.temporary_path.c_str());
    tell(download, download_failed_text(state.file_name));
    return;
  }
  tell(download, download_finished_text(state.file_name));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  auto* state = new DownloadState;
  // Until the page's response names the file: the last part of the address.
  if (WebKitURIRequest* request = webkit_download_get_request(download)) {
    gchar* base = g_path_get_basename(webkit_uri_request_get_uri(request));
    state->file_name = save_file_name(base);
    g_free(base);
  }
  g_object_set_data_full(G_OBJECT(download), kDownloadKey, state,
                         [](gpointer data) { delete static_cast<DownloadState*>(data); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

void ask_where_downloads_go(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

GtkWidget* make_save_dialog(GtkWindow* parent, const char* suggested_name) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(kSaveDialogTitle, parent, GTK_FILE_CHOOSER_ACTION_SAVE, kCancelButton,
                                                  GTK_RESPONSE_CANCEL, kSaveButton, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(chooser, folder ? folder : g_get_home_dir());
  gtk_file_chooser_set_current_name(chooser, suggested_name);
  return dialog;
}

}  // namespace tarnel
