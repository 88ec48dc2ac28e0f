// The shell's web views as WebKitGTK makes them: settings, the context menu,
// the runtime check and the runtime-missing dialog.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <string>

#include "host/web_view_setup.h"
#include "shell/web_view_runtime.h"

namespace tarnel {
namespace {

class WebViewSetup : public testing::Test {
 protected:
  // gtk_init_check fails without a display, and a failed ASSERT in SetUp skips the test body.
  void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display"; }
};

TEST_F(WebViewSetup, ViewsHaveTheShellsSettings) {
  // An ephemeral context keeps no website data on disk.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WindowConfig config = main_window_config();
  // Both automation values must give the same settings; only is_controlled_by_automation may
  // differ.
  for (bool automation : {false, true}) {
    WebKitWebView* view = create_web_view(context, config, automation);
    // The view is created floating; ref_sink makes the test its owner, so unref frees it without a
    // parent container.
    g_object_ref_sink(view);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
    EXPECT_FALSE(webkit_settings_get_media_playback_requires_user_gesture(settings));
    EXPECT_FALSE(webkit_settings_get_enable_back_forward_navigation_gestures(settings));
    EXPECT_FALSE(webkit_settings_get_javascript_can_access_clipboard(settings));
    EXPECT_TRUE(webkit_settings_get_enable_javascript(settings));
    EXPECT_EQ(webkit_website_policies_get_autoplay_policy(webkit_web_view_get_website_policies(view)),
              WEBKIT_AUTOPLAY_ALLOW);
    EXPECT_EQ(webkit_web_view_is_controlled_by_automation(view), automation);
    EXPECT_EQ(webkit_web_view_get_context(view), context);
    g_object_unref(view);
  }
  // Each view has a content manager of its own: a page script message names
  // its sender only through it.
  WebKitWebView* first = create_web_view(context, config, false);
  WebKitWebView* second = create_web_view(context, config, false);
  g_object_ref_sink(first);
  g_object_ref_sink(second);
  // Distinct managers from the same context and config show the manager is not shared through
  // either.
  EXPECT_NE(webkit_web_view_get_user_content_manager(first), webkit_web_view_get_user_content_manager(second));
  g_object_unref(first);
  g_object_unref(second);
  // The context is released only after every view made from it.
  g_object_unref(context);
}

TEST_F(WebViewSetup, TheContextMenuKeepsItsEntriesButTheDeveloperTools) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitWebView* view = create_web_view(context, main_window_config(), false);
  g_object_ref_sink(view);
  // The test builds the menu itself, with the developer tools entry between two ordinary ones.
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (auto action : {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
                      WEBKIT_CONTEXT_MENU_ACTION_RELOAD}) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  }
  // Only the handlers run: the signal is stopped before the view would show it.
  gulong stop = g_signal_connect_after(view, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*,
                                                                             GdkEvent*, WebKitHitTestResult*,
                                                                             gpointer) { return TRUE; }),
                                       nullptr);
  // A synthetic button press stands in for the click; the hit test result is passed as null.
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  gboolean handled = FALSE;
  // handled only receives the signal's return value and is not checked.
  g_signal_emit_by_name(view, "context-menu", menu, event, nullptr, &handled);
  gdk_event_free(event);
  // Disconnecting leaves the view as create_web_view made it before it is released.
  g_signal_handler_disconnect(view, stop);

  // The items left are read in order, so the check also shows that copy and reload keep their
  // positions once inspect element is gone.
  std::vector<WebKitContextMenuAction> left;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    left.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(item->data)));
  }
  EXPECT_EQ(left, (std::vector<WebKitContextMenuAction>{WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                                         WEBKIT_CONTEXT_MENU_ACTION_RELOAD}));
  g_object_unref(menu);
  g_object_unref(view);
  g_object_unref(context);
}

TEST_F(WebViewSetup, TheRuntimeIsPresentOnlyWithBothHelperProgramsExecutable) {
  // g_dir_make_tmp replaces XXXXXX to make a fresh folder and returns null on failure.
  gchar* folder = g_dir_make_tmp("tarnel-runtime-XXXXXX", nullptr);
  ASSERT_NE(folder, nullptr);
  const std::string web = std::string(folder) + "/WebKitWebProcess";
  const std::string network = std::string(folder) + "/WebKitNetworkProcess";
  EXPECT_FALSE(web_view_runtime_present_in(folder)) << "empty folder";
  // The scripts are created with no execute bits, so presence needs more than the two files.
  std::ofstream(web) << "#!/bin/sh\n";
  std::ofstream(network) << "#!/bin/sh\n";
  EXPECT_FALSE(web_view_runtime_present_in(folder)) << "not executable";
  // 0755 makes the file executable by all.
  chmod(web.c_str(), 0755);
  EXPECT_FALSE(web_view_runtime_present_in(folder)) << "one of two";
  chmod(network.c_str(), 0755);
  EXPECT_TRUE(web_view_runtime_present_in(folder));
  // This check depends on the runtime installed on the machine running the test.
  EXPECT_TRUE(web_view_runtime_present()) << "this machine's runtime";
  // The files go first because rmdir removes only an empty folder.
  unlink(web.c_str());
  unlink(network.c_str());
  rmdir(folder);
  g_free(folder);
}

TEST_F(WebViewSetup, TheRuntimeMissingDialogNamesTheRuntimeWithALinkToIt) {
  GtkWidget* dialog = make_runtime_missing_dialog();
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Error");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  // The dialog has no parent window.
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), nullptr);

  // The primary label shows the three parts, the link by its address.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  // The first child of the message area is the primary label; the ASSERT stops the test before a
  // null list is dereferenced.
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  ASSERT_NE(labels, nullptr);
  GtkLabel* label = GTK_LABEL(labels->data);
  // Only the list is freed; the label stays owned by the dialog.
  g_list_free(labels);
  // gtk_label_get_text gives the text without markup, so the link shows as its address;
  // gtk_label_get_label gives the markup that holds the anchor.
  const std::string expected = std::string(kRuntimeMissingLine1) + "\n\n" + kRuntimeMissingLine2 +
                               kRuntimeDownloadUrl + "\n\n" + kRuntimeMissingLine3 + "\n";
  EXPECT_EQ(gtk_label_get_text(label), expected);
  EXPECT_NE(std::string(gtk_label_get_label(label)).find(std::string("<a href=\"") + kRuntimeDownloadUrl + "\">"),
            std::string::npos);
  // Destroying the dialog releases the label read above.
  gtk_widget_destroy(dialog);
}

}  // namespace
}  // namespace tarnel
