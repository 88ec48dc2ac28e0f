/*
 * Builds the shared WebKitWebContext and each WebKitWebView with the shell's settings and signal
 * handlers, and checks that WebKit's helper programs exist. A key press becomes a KeyChord, is
 * mapped to a ShellKeyAction, and runs either before the page sees the key or only when the page
 * left it unhandled, as acts_before_page decides. Navigation and new-window decisions go to
 * answer_page_request. Zoom gestures, new windows and the inspector entry are dropped.
 * web_view_data_folder chooses the data folder from the config, the environment and the home
 * directory.
 */
#include "host/web_view_setup.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "host/downloads.h"
#include "host/find_bar.h"
#include "host/permission_prompt.h"
#include "host/print_setup.h"
#include "shell/web_view_policy.h"
#include "shell/web_view_runtime.h"

namespace tarnel {
namespace {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Browser keys work on the Latin letter of the key, also with a Persian (or
// any other non-Latin) layout active, as browsers do.
guint latin_keyval(const GdkEventKey* event) {
  const guint keyval = gdk_keyval_to_lower(event->keyval);
  // Already a Latin letter after lowering, so Ctrl+Shift+R still reads as r and no keymap lookup
  // is needed.
  if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) return keyval;
  GdkKeymapKey* keys = nullptr;
  guint* keyvals = nullptr;
  gint count = 0;
  guint latin = keyval;
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event->window));
  // Looks at every symbol the physical key produces across all layout groups, and the first
  // unshifted (level 0) Latin letter wins. For example, a key that types a Persian letter in one
  // group and r in the Latin group yields r.
  if (gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &keys, &keyvals, &count)) {
    for (gint i = 0; i < count; ++i) {
      const guint candidate = gdk_keyval_to_lower(keyvals[i]);
      if (keys[i].level == 0 && candidate >= GDK_KEY_a && candidate <= GDK_KEY_z) {
        latin = candidate;
        break;
      }
    }
    // The arrays are freed only when the lookup succeeded; otherwise they were never filled and
    // stay null.
    g_free(keys);
    g_free(keyvals);
  }
  // With no Latin letter found, the lowered keyval is returned, and it matches none of the letter
  // cases in chord_of.
  return latin;
}

KeyChord chord_of(const GdkEventKey* event) {
  KeyChord chord;
  // F5 and the arrows match on the keyval itself; only letters go through latin_keyval.
  switch (event->keyval) {
    case GDK_KEY_F5: chord.key = KeyChord::Key::F5; break;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: chord.key = KeyChord::Key::Left; break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: chord.key = KeyChord::Key::Right; break;
    default:
      switch (latin_keyval(event)) {
        case GDK_KEY_r: chord.key = KeyChord::Key::R; break;
        case GDK_KEY_p: chord.key = KeyChord::Key::P; break;
        case GDK_KEY_f: chord.key = KeyChord::Key::F; break;
        default: break;
      }
  }
  chord.ctrl = event->state & GDK_CONTROL_MASK;
  chord.alt = event->state & GDK_MOD1_MASK;
  chord.shift = event->state & GDK_SHIFT_MASK;
  // Both masks count as Super, because either one may carry it.
  chord.super = event->state & (GDK_SUPER_MASK | GDK_MOD4_MASK);
  return chord;
}

void run_key_action(WebKitWebView* view, ShellKeyAction action) {
  switch (action) {
    case ShellKeyAction::Reload:
      webkit_web_view_reload(view);
      break;
    case ShellKeyAction::Print:
      run_print_dialog(view);
      break;
    case ShellKeyAction::Find:
      open_find_bar(view);
      break;
    case ShellKeyAction::Back:
      webkit_web_view_go_back(view);
      break;
    case ShellKeyAction::Forward:
      webkit_web_view_go_forward(view);
      break;
    case ShellKeyAction::None:
      break;
  }
}

// Runs before the view sends the key to the page.
gboolean on_key_before_page(GtkWidget* widget, GdkEventKey* event, gpointer) {
  const ShellKeyAction action = shell_key_action(chord_of(event));
  // Actions meant to wait for the page return FALSE here, so the view passes the key on.
  if (action == ShellKeyAction::None || !acts_before_page(action)) return FALSE;
  run_key_action(WEBKIT_WEB_VIEW(widget), action);
  return TRUE;
}

// Runs only for keys the page left unhandled: the view's own handler stops
// every key it sends to the page, and sends the unhandled ones through again.
gboolean on_key_after_page(GtkWidget* widget, GdkEventKey* event, gpointer) {
  const ShellKeyAction action = shell_key_action(chord_of(event));
  // This is the mirror of the earlier test: only actions that let the page go first run here, so
  // no action runs twice.
  if (action == ShellKeyAction::None || acts_before_page(action)) return FALSE;
  run_key_action(WEBKIT_WEB_VIEW(widget), action);
  return TRUE;
}

// Zoom is off: Ctrl with the wheel and touchpad pinches never reach the page.
gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) { return (event->state & GDK_CONTROL_MASK) != 0; }
// Returning TRUE for pinch events stops them before the view handles them.
gboolean on_event(GtkWidget*, GdkEvent* event, gpointer) { return event->type == GDK_TOUCHPAD_PINCH; }

// The shell has no way to accept a new window: nothing opens and
// window.open yields null.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Only new-window actions count as NewWindow, and every other decision type is passed as
// Navigation. On Refuse the decision is ignored, and TRUE keeps WebKit from deciding again.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  const PageRequest request =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ? PageRequest::NewWindow : PageRequest::Navigation;
  if (answer_page_request(request) == PageRequestAnswer::Refuse) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;  // the web view's own decision
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Developer tools are off: no entry for them.
  for (GList* item = webkit_context_menu_get_items(menu); item;) {
    // The next link is saved first, because removing the item changes the list being walked.
    GList* next = item->next;
    auto* menu_item = static_cast<WebKitContextMenuItem*>(item->data);
    if (webkit_context_menu_item_get_stock_action(menu_item) == WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
      webkit_context_menu_remove(menu, menu_item);
    }
    item = next;
  }
  return FALSE;
}

}  // namespace

// Empty when web_view_data_folder finds no folder; create_web_context then falls back to WebKit's
// default storage.
std::string web_context_data_folder(const AppConfig& config, const WindowConfig& window) {
  DataFolderInputs inputs;
  inputs.identifier = config.identifier;
  inputs.configured = window.data_directory;
  inputs.override_folder = environment_value(kUserDataFolderVariable);
  inputs.xdg_data_home = environment_value("XDG_DATA_HOME");
  if (const char* home = g_get_home_dir()) inputs.home = home;
  return web_view_data_folder(inputs).value_or("");
}

WebKitWebContext* create_web_context(const AppConfig& config, const WindowConfig& window, bool allow_automation) {
  const std::string folder = web_context_data_folder(config, window);
  WebKitWebContext* context = nullptr;
  if (folder.empty()) {
    context = webkit_web_context_new();
  } else {
    // The cache sits inside the data folder, and both are given to the data manager as base
    // directories.
    const std::string cache = folder + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    const std::string cookies = folder + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager, so this one is released.
    g_object_unref(data);
  }
  // Allowed only on request; otherwise the context keeps WebKit's default.
  if (allow_automation) webkit_web_context_set_automation_allowed(context, TRUE);
  ask_where_downloads_go(context);
  return context;
}

WebKitWebView* create_web_view(WebKitWebContext* context, const WindowConfig& window, bool controlled_by_automation) {
  // Developer extras are off, which matches the removal of the inspect entry in on_context_menu.
  WebKitSettings* settings = webkit_settings_new_with_settings(
      "enable-developer-extras", FALSE,                   //
      "enable-javascript", !window.javascript_disabled,   //
      "media-playback-requires-user-gesture", FALSE,      // media may play without a gesture
      "enable-back-forward-navigation-gestures", FALSE,   // no swipe navigation
      "javascript-can-access-clipboard", FALSE,           // clipboard reading is not granted
      nullptr);
  // Allowing autoplay for every site goes with playback not needing a user gesture.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_print_style(content);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,                                     //
                                            "web-context", context,                                 //
                                            "user-content-manager", content,                        //
                                            "settings", settings,                                   //
                                            "website-policies", policies,                           //
                                            "is-controlled-by-automation", controlled_by_automation,  //
                                            nullptr));
  // The view holds its own references to these objects, so the creator's references are released.
  g_object_unref(content);
  g_object_unref(policies);
  g_object_unref(settings);

  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print_request), nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_before_page), nullptr);
  // Connected after, so it runs after WebKit's own handler, which stops every key it sends to the
  // page.
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(on_key_after_page), nullptr);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  g_signal_connect(view, "event", G_CALLBACK(on_event), nullptr);
  ask_about_permission_requests(view);
  return view;
}

bool web_view_runtime_present_in(const std::string& helper_folder) {
  // Both helpers must be executable, and the first one missing ends the check with false.
  for (const char* helper : {"WebKitWebProcess", "WebKitNetworkProcess"}) {
    const std::string path = helper_folder + "/" + helper;
    if (access(path.c_str(), X_OK) != 0) return false;
  }
  return true;
}

bool web_view_runtime_present() {
  // The helpers live in "webkit2gtk-4.1" beside the library itself.
  Dl_info info{};
  // dladdr on a WebKit function gives the path of the loaded library file; with no path, the check
  // fails.
  if (!dladdr(reinterpret_cast<void*>(&webkit_web_view_new), &info) || !info.dli_fname) return false;
  gchar* library_folder = g_path_get_dirname(info.dli_fname);
  const std::string helpers = std::string(library_folder) + "/webkit2gtk-4.1";
  g_free(library_folder);
  return web_view_runtime_present_in(helpers);
}

GtkWidget* make_runtime_missing_dialog() {
  // Each piece is escaped for markup, so a <, & or quote in the texts cannot break it; the link
  // shows the URL as its own text.
  gchar* link = g_markup_printf_escaped("<a href=\"%s\">%s</a>", kRuntimeDownloadUrl, kRuntimeDownloadUrl);
  gchar* text = g_markup_printf_escaped("%s\n\n%s", kRuntimeMissingLine1, kRuntimeMissingLine2);
  gchar* last = g_markup_escape_text(kRuntimeMissingLine3, -1);
  gchar* markup = g_strconcat(text, link, "\n\n", last, "\n", nullptr);
  // The dialog is created with no text and given the markup afterwards, because the message text
  // of gtk_message_dialog_new is not parsed as markup.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, nullptr);
  gtk_message_dialog_set_markup(GTK_MESSAGE_DIALOG(dialog), markup);
  gtk_window_set_title(GTK_WINDOW(dialog), kRuntimeMissingTitle);
  // The dialog keeps copies of the markup and the title, so all four strings are freed here.
  g_free(markup);
  g_free(last);
  g_free(text);
  g_free(link);
  return dialog;
}

void show_runtime_missing_dialog() {
  GtkWidget* dialog = make_runtime_missing_dialog();
  gtk_dialog_run(GTK_DIALOG(dialog));  // OK, Escape or the close button; a click on the link opens it
  gtk_widget_destroy(dialog);
}

}  // namespace tarnel
