// The window's own prompts around a real web view in this process: the save
// dialog and notice of a download, the permission prompt, the find bar. The
// tests answer the dialogs through GTK itself.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "host/downloads.h"
#include "host/find_bar.h"
#include "host/page_notice.h"
#include "host/permission_prompt.h"
#include "host/support/main_loop.h"
#include "host/support/private_display.h"
#include "host/web_view_setup.h"
#include "shell/page_prompts.h"

namespace tarnel {
namespace {

using testing_support::pump_for;
using testing_support::pump_until;
using testing_support::run_js;

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  if (GDir* dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(dir)) names.emplace_back(name);
    g_dir_close(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The open toplevel of type `type`, or null.
GtkWidget* open_window_of_type(GType type) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(windows);
  return found;
}

GtkWidget* wait_for_window_of_type(GType type) {
  GtkWidget* found = nullptr;
  pump_until([&] { return (found = open_window_of_type(type)) != nullptr; });
  return found;
}

// The label that holds a message dialog's sentence.
GtkLabel* message_label(GtkWidget* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  GtkLabel* label = children && GTK_IS_LABEL(children->data) ? GTK_LABEL(children->data) : nullptr;
  g_list_free(children);
  return label;
}

std::string current_folder(GtkFileChooser* chooser) {
  gchar* folder = gtk_file_chooser_get_current_folder(chooser);
  std::string result = folder ? folder : "";
  g_free(folder);
  return result;
}

// Moves the save dialog to `folder` and waits until it shows it: before
// that, the dialog refuses to answer Save.
void choose_folder(GtkWidget* dialog, const std::string& folder) {
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
  pump_until([&] { return current_folder(GTK_FILE_CHOOSER(dialog)) == folder; });
  ASSERT_EQ(current_folder(GTK_FILE_CHOOSER(dialog)), folder);
}

// Answers Save in the save dialog, and Replace when it asks whether to
// replace a file; whether it asked.
bool save(GtkWidget* dialog) {
  // The question comes later, in a loop of its own: a timer answers it from
  // there.
  struct Confirmation {
    bool asked = false;
    guint timer = 0;
  } confirmation;
  bool closed = false;
  g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(+[](bool* c) { *c = true; }), &closed);
  confirmation.timer = g_timeout_add(20, +[](gpointer data) -> gboolean {
    auto* c = static_cast<Confirmation*>(data);
    GtkWidget* question = open_window_of_type(GTK_TYPE_MESSAGE_DIALOG);
    if (!question) return G_SOURCE_CONTINUE;
    c->asked = true;
    c->timer = 0;
    gtk_dialog_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
    return G_SOURCE_REMOVE;
  }, &confirmation);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  pump_until([&] { return closed; });
  EXPECT_TRUE(closed) << "the save dialog stayed open";
  if (confirmation.timer) g_source_remove(confirmation.timer);
  return confirmation.asked;
}

// A main window's web view as the program makes it: on a context of its own,
// in an overlay with its find bar and notice.
class PagePrompts : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The file chooser keeps its settings; here in memory, not the user's.
    g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
    // An X server of the suite's own: the find bar's steps start from the
    // page's selection, which another program taking the X selection on a
    // shared display would move.
    static PrivateDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    g_setenv("DISPLAY", display.name().c_str(), TRUE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  }

  void SetUp() override {
    gchar* dir = g_dir_make_tmp("tarnel-prompts-XXXXXX", nullptr);
    folder_ = dir;
    g_free(dir);
    const gchar* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    downloads_ = downloads ? downloads : g_get_home_dir();
    context_ = webkit_web_context_new_ephemeral();
    ask_where_downloads_go(context_);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
    view_ = create_web_view(context_, main_window_config(), false);
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
    add_find_bar(GTK_OVERLAY(overlay), view_);
    add_page_notice(GTK_OVERLAY(overlay), view_);
    gtk_container_add(GTK_CONTAINER(window_), overlay);
    gtk_widget_show_all(window_);
  }

  void TearDown() override {
    if (window_) gtk_widget_destroy(window_);
    g_object_unref(context_);
    for (const auto& name : files_in(folder_)) unlink((folder_ + "/" + name).c_str());
    rmdir(folder_.c_str());
  }

  void load(const std::string& html, const char* base = "http://127.0.0.1/") {
    bool loaded = false;
    const gulong handler = g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, bool* done) {
                                              if (event == WEBKIT_LOAD_FINISHED) *done = true;
                                            }),
                                            &loaded);
    webkit_web_view_load_html(view_, html.c_str(), base);
    pump_until([&] { return loaded; });
    g_signal_handler_disconnect(view_, handler);
    ASSERT_TRUE(loaded);
  }

  // Starts a download of `uri` from the view and records how it ends.
  struct DownloadEnd {
    bool finished = false;
    bool cancelled = false;
    bool failed = false;
  };
  WebKitDownload* start_download(const std::string& uri, DownloadEnd* end) {
    WebKitDownload* download = webkit_web_view_download_uri(view_, uri.c_str());
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError* error, DownloadEnd* e) {
                       e->failed = true;
                       e->cancelled = g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER);
                     }),
                     end);
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, DownloadEnd* e) { e->finished = true; }), end);
    return download;
  }

  std::string folder_;
  std::string downloads_;  // where the save dialog starts
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

TEST_F(PagePrompts, SavingADownloadAsksWhereAndWritesExactlyTheBytesThenSaysSo) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7 + (i >> 8)) & 0xff);
  const std::string source = folder_ + "/source.bin";
  std::ofstream(source, std::ios::binary) << bytes;
  gchar* uri = g_filename_to_uri(source.c_str(), nullptr, nullptr);
  DownloadEnd end;
  WebKitDownload* download = start_download(uri, &end);
  g_free(uri);

  GtkWidget* dialog = wait_for_window_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(dialog, nullptr) << "no save dialog";
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), kSaveDialogTitle);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_));
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
  EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
  gchar* name = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(name, "source.bin");
  g_free(name);
  pump_until([&] { return current_folder(chooser) == downloads_; });
  EXPECT_EQ(current_folder(chooser), downloads_);
  EXPECT_FALSE(end.finished) << "the download went on before the answer";

  choose_folder(dialog, folder_);
  gtk_file_chooser_set_current_name(chooser, "saved copy.bin");
  EXPECT_FALSE(save(dialog)) << "asked about a new file";
  pump_until([&] { return end.finished; });
  ASSERT_TRUE(end.finished);
  EXPECT_FALSE(end.failed);
  EXPECT_EQ(files_in(folder_), (std::vector<std::string>{"saved copy.bin", "source.bin"}));
  EXPECT_TRUE(read_file(folder_ + "/saved copy.bin") == bytes) << "the saved bytes differ";
  // An ordinary new file, readable as the user's other files are.
  const mode_t mask = umask(0);
  umask(mask);
  struct stat saved {};
  ASSERT_EQ(stat((folder_ + "/saved copy.bin").c_str(), &saved), 0);
  EXPECT_EQ(saved.st_mode & 0777, 0666 & ~mask);
  EXPECT_TRUE(gtk_revealer_get_reveal_child(page_notice_of(view_)));
  EXPECT_EQ(page_notice_text(view_), download_finished_text("saved copy.bin"));
  g_object_unref(download);

  // Saved again over the same file, which the user agrees to replace.
  std::ofstream(source, std::ios::binary) << "second";
  uri = g_filename_to_uri(source.c_str(), nullptr, nullptr);
  DownloadEnd again;
  download = start_download(uri, &again);
  g_free(uri);
  dialog = wait_for_window_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG);
  ASSERT_NE(dialog, nullptr) << "no save dialog";
  choose_folder(dialog, folder_);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "saved copy.bin");
  EXPECT_TRUE(save(dialog)) << "replaced without asking";
  pump_until([&] { return again.finished; });
  EXPECT_FALSE(again.failed);
  EXPECT_EQ(files_in(folder_), (std::vector<std::string>{"saved copy.bin", "source.bin"}));
  EXPECT_EQ(read_file(folder_ + "/saved copy.bin"), "second");
  g_object_unref(download);
}

TEST_F(PagePrompts, CancellingTheSaveDialogOrClosingTheWindowEndsTheDownloadWithNothingWrittenOrSaid) {
  const std::string source = folder_ + "/source.bin";
  std::ofstream(source, std::ios::binary) << std::string(100000, 'x');
  gchar* uri = g_filename_to_uri(source.c_str(), nullptr, nullptr);
  for (const bool close_window : {false, true}) {
    DownloadEnd end;
    WebKitDownload* download = start_download(uri, &end);
    GtkWidget* dialog = wait_for_window_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(dialog, nullptr) << "no save dialog";
    choose_folder(dialog, folder_);
    if (close_window) {
      gtk_widget_destroy(window_);
      window_ = nullptr;
    } else {
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }
    pump_until([&] { return end.finished; });
    EXPECT_TRUE(end.cancelled) << "window closed: " << close_window;
    EXPECT_EQ(open_window_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG), nullptr);
    pump_for(200);
    EXPECT_EQ(files_in(folder_), std::vector<std::string>{"source.bin"});
    if (!close_window) {
      GtkRevealer* notice = page_notice_of(view_);
      EXPECT_TRUE(notice == nullptr || !gtk_revealer_get_reveal_child(notice));
    }
    g_object_unref(download);
  }
  g_free(uri);
}

// Answers one request on loopback with the headers of `length` bytes, sends
// `sent` of them and drops the connection.
class BrokenServer {
 public:
  BrokenServer(std::size_t length, std::size_t sent) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    listen(listener_, 1);
    thread_ = std::thread([this, length, sent] {
      const int connection = accept(listener_, nullptr, nullptr);
      if (connection < 0) return;
      char request[4096];
      (void)!read(connection, request, sizeof request);
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                               std::to_string(length) + "\r\n\r\n";
      const std::string body(sent, 'p');
      (void)!write(connection, head.data(), head.size());
      (void)!write(connection, body.data(), body.size());
      close(connection);
    });
  }
  ~BrokenServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::string url(const char* path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(PagePrompts, AFailedDownloadLeavesNoFileUnderItsNameAndSaysSo) {
  // Saved as a new file, and over a file the user agreed to replace: that
  // one is left as it was.
  for (const bool replacing : {false, true}) {
    if (replacing) std::ofstream(folder_ + "/broken.bin") << "earlier";
    BrokenServer server(1000000, 100000);
    DownloadEnd end;
    WebKitDownload* download = start_download(server.url("/broken.bin"), &end);
    GtkWidget* dialog = wait_for_window_of_type(GTK_TYPE_FILE_CHOOSER_DIALOG);
    ASSERT_NE(dialog, nullptr) << "no save dialog";
    choose_folder(dialog, folder_);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), "broken.bin");
    EXPECT_EQ(save(dialog), replacing) << (replacing ? "replaced without asking" : "asked about a new file");
    pump_until([&] { return end.finished; });
    ASSERT_TRUE(end.finished);
    EXPECT_TRUE(end.failed);
    EXPECT_FALSE(end.cancelled);
    pump_for(200);
    if (replacing) {
      EXPECT_EQ(files_in(folder_), std::vector<std::string>{"broken.bin"});
      EXPECT_EQ(read_file(folder_ + "/broken.bin"), "earlier");
    } else {
      EXPECT_EQ(files_in(folder_), std::vector<std::string>{}) << "a partial file is left";
    }
    EXPECT_TRUE(gtk_revealer_get_reveal_child(page_notice_of(view_)));
    EXPECT_EQ(page_notice_text(view_), download_failed_text("broken.bin"));
    g_object_unref(download);
  }
}

TEST_F(PagePrompts, APermissionRequestIsAskedAboutWithTheOriginAndAnsweredOnlyForItself) {
  // Deny, Escape (or the close button), Allow, then Deny again: each page's
  // request is asked anew and gets its own answer. (A page keeps the answer
  // for its own later requests: the web view's rule.)
  const char* ask = R"(return await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
      () => resolve('position'), (error) => resolve(error.code === error.PERMISSION_DENIED ? 'denied' : 'allowed'))))";
  for (const gint response : {GTK_RESPONSE_REJECT, GTK_RESPONSE_DELETE_EVENT, GTK_RESPONSE_ACCEPT, GTK_RESPONSE_REJECT}) {
    load("<!DOCTYPE html><p>location</p>");
    // The page waits for the prompt; the test answers it meanwhile.
    struct Pending {
      bool done = false;
      std::string text;
    } pending;
    webkit_web_view_call_async_javascript_function(
        view_, ask, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (value) {
            gchar* text = jsc_value_to_string(value);
            p->text = text;
            g_free(text);
            g_object_unref(value);
          }
          p->done = true;
        },
        &pending);
    GtkWidget* dialog = wait_for_window_of_type(GTK_TYPE_MESSAGE_DIALOG);
    ASSERT_NE(dialog, nullptr) << "no prompt for response " << response;
    EXPECT_FALSE(pending.done) << "the page had an answer before the user";
    const PermissionPrompt expected = permission_prompt(PermissionKind::Location, "http://127.0.0.1");
    EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(dialog)), expected.title);
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(window_));
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_EQ(std::string(text ? text : ""), expected.question);
    g_free(text);
    // The sentence reads right to left, the origin (Latin letters first) a
    // run inside it.
    GtkLabel* label = message_label(dialog);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(pango_layout_get_direction(gtk_label_get_layout(label), 0), PANGO_DIRECTION_RTL);
    gtk_dialog_response(GTK_DIALOG(dialog), response);
    pump_until([&] { return pending.done; });
    ASSERT_TRUE(pending.done);
    EXPECT_EQ(pending.text, response == GTK_RESPONSE_ACCEPT ? "allowed" : "denied") << "response " << response;
  }
}

TEST_F(PagePrompts, ThePermissionPromptDeniesUnlessAllowIsChosen) {
  const PermissionPrompt prompt = permission_prompt(PermissionKind::Camera, "https://a.test");
  GtkWidget* dialog = make_permission_dialog(GTK_WINDOW(window_), prompt);
  GtkWidget* deny = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  GtkWidget* allow = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_NE(deny, nullptr);
  ASSERT_NE(allow, nullptr);
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(deny)), prompt.deny);
  EXPECT_EQ(gtk_button_get_label(GTK_BUTTON(allow)), prompt.allow);
  EXPECT_TRUE(gtk_widget_has_default(deny) || gtk_widget_get_can_default(deny));
  gtk_widget_show(dialog);
  pump_for(100);
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), deny) << "Enter must not allow";
  EXPECT_EQ(gtk_widget_get_direction(deny), GTK_TEXT_DIR_RTL);
  gtk_widget_destroy(dialog);
}

// Which of the page's paragraphs holds the find bar's current match.
std::string selected_paragraph(WebKitWebView* view) {
  return run_js(view, "const n = getSelection().anchorNode; return n ? n.parentNode.id : ''").get<std::string>();
}

TEST_F(PagePrompts, TheFindBarCountsHighlightsAndStepsThroughMatchesAndEscapeClosesIt) {
  load("<!DOCTYPE html><p id=a>a Zebra here</p><p id=b>nothing</p><p id=c>zebra there</p><p id=d>zebras</p>");
  // Its widgets are made when it first opens, not with the window.
  EXPECT_EQ(find_bar_of(view_), nullptr);
  EXPECT_EQ(page_notice_of(view_), nullptr);

  ASSERT_TRUE(open_find_bar(view_));
  const FindBarParts* bar = find_bar_of(view_);
  ASSERT_NE(bar, nullptr);
  EXPECT_TRUE(gtk_revealer_get_reveal_child(bar->bar));
  // The window's keyboard goes to the entry (whether the window manager
  // has made the window active or not).
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window_)), GTK_WIDGET(bar->entry));
  gtk_entry_set_text(bar->entry, "zebra");
  pump_until([&] { return std::string(gtk_label_get_text(bar->matches)) == "۳ مورد"; });
  EXPECT_STREQ(gtk_label_get_text(bar->matches), "۳ مورد");
  pump_until([&] { return selected_paragraph(view_) == "a"; }, 3000);
  EXPECT_EQ(selected_paragraph(view_), "a");

  // Each step waits for the one before: previous twice (wrapping round to
  // the last match), Enter and next (wrapping round to the first), then
  // Shift+Enter back round to the last.
  auto click = [](GtkButton* button) { return [button] { gtk_widget_activate(GTK_WIDGET(button)); }; };
  auto enter = [&](GdkModifierType modifiers) {
    return [&, modifiers] {
      GdkEvent* key = gdk_event_new(GDK_KEY_PRESS);
      key->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(bar->entry))));
      key->key.keyval = GDK_KEY_Return;
      key->key.state = modifiers;
      // Key bindings go by the key's code, as a real key press has it.
      GdkKeymapKey* codes = nullptr;
      gint count = 0;
      gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gtk_widget_get_display(window_)), GDK_KEY_Return,
                                        &codes, &count);
      if (count > 0) key->key.hardware_keycode = static_cast<guint16>(codes[0].keycode);
      g_free(codes);
      gtk_widget_event(GTK_WIDGET(bar->entry), key);
      gdk_event_free(key);
    };
  };
  const struct {
    std::function<void()> press;
    const char* selected;
  } steps[] = {{click(bar->previous), "d"},
               {click(bar->previous), "c"},
               {enter(GdkModifierType(0)), "d"},
               {click(bar->next), "a"},
               {enter(GDK_SHIFT_MASK), "d"}};
  for (const auto& step : steps) {
    step.press();
    pump_until([&] { return selected_paragraph(view_) == step.selected; }, 3000);
    EXPECT_EQ(selected_paragraph(view_), step.selected) << "step " << &step - steps;
    EXPECT_STREQ(gtk_label_get_text(bar->matches), "۳ مورد");
  }

  gtk_entry_set_text(bar->entry, "giraffe");
  pump_until([&] { return std::string(gtk_label_get_text(bar->matches)) == "پیدا نشد"; });
  EXPECT_STREQ(gtk_label_get_text(bar->matches), "پیدا نشد");

  gtk_bindings_activate(G_OBJECT(bar->entry), GDK_KEY_Escape, GdkModifierType(0));
  EXPECT_FALSE(gtk_revealer_get_reveal_child(bar->bar));
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window_)), GTK_WIDGET(view_));

  // Opened again, it keeps its text, selected, and searches it again.
  ASSERT_TRUE(open_find_bar(view_));
  EXPECT_STREQ(gtk_entry_get_text(bar->entry), "giraffe");
  int start = 0;
  int end = 0;
  EXPECT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(bar->entry), &start, &end));
  EXPECT_EQ(end - start, 7);
}

TEST_F(PagePrompts, AViewWithoutAFindBarOrNoticeIgnoresThem) {
  WebKitWebView* bare = create_web_view(context_, main_window_config(), false);
  g_object_ref_sink(bare);
  EXPECT_FALSE(open_find_bar(bare));
  EXPECT_EQ(find_bar_of(bare), nullptr);
  show_page_notice(bare, "x");
  EXPECT_EQ(page_notice_of(bare), nullptr);
  g_object_unref(bare);
}

}  // namespace
}  // namespace tarnel
