#pragma once
// A page's permission requests (location, camera, microphone, notifications,
// clipboard reading, …) are put to the user in a modal prompt naming the
// page's origin and what it asks. The answer holds for that one request:
// nothing is remembered, and pages of any origin are asked the same way.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/page_prompts.h"

namespace tarnel {

// Asks the user about every permission request of `view`.
void ask_about_permission_requests(WebKitWebView* view);

// What a request asks for.
PermissionKind permission_kind_of(WebKitPermissionRequest* request);

// The prompt, not yet shown: modal over `parent`, Deny its default and the
// answer of Escape and of its close button. Its responses are
// GTK_RESPONSE_ACCEPT for Allow and GTK_RESPONSE_REJECT for Deny.
GtkWidget* make_permission_dialog(GtkWindow* parent, const PermissionPrompt& prompt);

}  // namespace tarnel
