/*
 * Turns a WebKit permission request into a modal Allow/Deny dialog and answers the request from
 * the user's response. ask_about_permission_requests hooks on_permission_request to a view. That
 * handler classifies the request with permission_kind_of, builds the prompt text through
 * prompt_for, and shows the dialog from make_permission_dialog without waiting. The request is
 * kept alive as object data on the dialog until the response handler allows or denies it and
 * destroys the dialog.
 */
#include "host/permission_prompt.h"

#include <string>

#include "host/right_to_left.h"

namespace tarnel {
namespace {

// The origin of the page in `view`; empty when it has none (a data: page).
std::string page_origin(WebKitWebView* view) {
  // A view that has loaded nothing has no URI, so the origin is empty and is never built from
  // null.
  const gchar* uri = webkit_web_view_get_uri(view);
  if (!uri) return {};
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  gchar* text = webkit_security_origin_to_string(origin);
  std::string result = text ? text : "";
  g_free(text);
  webkit_security_origin_unref(origin);
  return result;
}

// Chooses what the prompt names. Storage access names the requesting embedded domain and the
// domain being visited. A media key system names the page origin and the key system's name. Every
// other kind names the page origin alone.
PermissionPrompt prompt_for(WebKitWebView* view, WebKitPermissionRequest* request) {
  const PermissionKind kind = permission_kind_of(request);
  if (kind == PermissionKind::StorageAccess) {
    // The embedded site asks, while the user is on another site's pages.
    auto* access = WEBKIT_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request);
    return permission_prompt(kind, webkit_website_data_access_permission_request_get_requesting_domain(access),
                             webkit_website_data_access_permission_request_get_current_domain(access));
  }
  if (kind == PermissionKind::MediaKeySystem) {
    const gchar* name = webkit_media_key_system_permission_get_name(WEBKIT_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request));
    return permission_prompt(kind, page_origin(view), name ? name : "");
  }
  return permission_prompt(kind, page_origin(view));
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // A view not yet in a window has a non-toplevel widget as its top, so the dialog gets no parent
  // and that widget is never cast to a window.
  GtkWindow* parent = gtk_widget_is_toplevel(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
  GtkWidget* dialog = make_permission_dialog(parent, prompt_for(view, request));
  // The request lives as long as its prompt; one dropped unanswered (the
  // window closed first) is denied by the web view.
  g_object_set_data_full(G_OBJECT(dialog), "tarnel-permission-request", g_object_ref(request), g_object_unref);
  // The + turns the captureless lambda into the plain function pointer that G_CALLBACK needs. The
  // lambda finds the request through the dialog's object data, so the request lives exactly as
  // long as the dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer) {
                     auto* request = static_cast<WebKitPermissionRequest*>(
                         g_object_get_data(G_OBJECT(dialog), "tarnel-permission-request"));
                     // Any response but Allow denies: Deny, Escape and the close button's
                     // delete-event response all take the else branch.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       webkit_permission_request_allow(request);
                     } else {
                       webkit_permission_request_deny(request);
                     }
                     // Destroying the dialog drops its object data, and with it the reference
                     // taken on the request.
                     gtk_widget_destroy(GTK_WIDGET(dialog));
                   }),
                   nullptr);
  // Answered later: the main loop, and the page, go on meanwhile.
  gtk_widget_show(dialog);
  // TRUE tells WebKit that the request is handled here, so its own default decision is not
  // applied.
  return TRUE;
}

}  // namespace

void ask_about_permission_requests(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

// Checks run in order and the first matching type wins. A display-capture request is screen
// sharing whatever audio or video flags it carries, and one asking for neither audio nor video is
// Unknown.
PermissionKind permission_kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return PermissionKind::Location;
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return PermissionKind::Notifications;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::ScreenSharing;
    const bool audio = webkit_user_media_permission_is_for_audio_device(media);
    const bool video = webkit_user_media_permission_is_for_video_device(media);
    if (audio && video) return PermissionKind::CameraAndMicrophone;
    if (video) return PermissionKind::Camera;
    if (audio) return PermissionKind::Microphone;
    return PermissionKind::Unknown;
  }
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return PermissionKind::PointerLock;
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionKind::DeviceList;
  if (WEBKIT_IS_MEDIA_KEY_SYSTEM_PERMISSION_REQUEST(request)) return PermissionKind::MediaKeySystem;
  if (WEBKIT_IS_WEBSITE_DATA_ACCESS_PERMISSION_REQUEST(request)) return PermissionKind::StorageAccess;
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::ClipboardRead;
  return PermissionKind::Unknown;
}

GtkWidget* make_permission_dialog(GtkWindow* parent, const PermissionPrompt& prompt) {
  // The question is passed through "%s", so any % in the prompt text shows literally and is not
  // read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", prompt.question.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), prompt.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), prompt.deny.c_str(), GTK_RESPONSE_REJECT);
  gtk_dialog_add_button(GTK_DIALOG(dialog), prompt.allow.c_str(), GTK_RESPONSE_ACCEPT);
  // Enter alone never allows: Deny is the default and has the keyboard.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT));
  // Called after every button is added, so the recursive walk reaches the button area too.
  lay_out_right_to_left(dialog);
  return dialog;
}

}  // namespace tarnel
