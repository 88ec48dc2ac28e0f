#pragma once
// The command bridge on WebKitGTK: the "ipc" scheme that takes protocol
// calls, the page scripts added at the start of every document, and the
// "ipc" script message handler of the message channel. Calls are taken on
// the main thread, inside the web view's event; a handler may answer later
// from another thread, and the answer is finished on the main loop.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "shell/bridge.h"
#include "shell/call_ledger.h"
#include "shell/component.h"
#include "shell/message_parts.h"

namespace tarnel {

class BridgeHost {
 public:
  explicit BridgeHost(BridgeRouting routing);
  ~BridgeHost();
  BridgeHost(const BridgeHost&) = delete;
  BridgeHost& operator=(const BridgeHost&) = delete;

  // The framework's own components (app, window, web view), looked up when
  // the routing's lookup finds no component of the name.
  void add_core_component(std::unique_ptr<Component> component);

  // Makes `view` a bridge page host: registers the scheme on its web context
  // and the scripts and message handler on its user content manager (each
  // once), and records the labels its calls carry. Call it before the view
  // loads its first page. Each view needs a user content manager of its own:
  // a script message names no web view, only the manager tells the sender.
  void attach(WebKitWebView* view, const std::string& window_label, const std::string& webview_label);
  // Compiles what every view of `context` shares, waiting on the main loop.
  // Call it before any window is shown: a close handled during that wait
  // would free a window whose view is half made. attach() does it for a view
  // whose context was not prepared.
  void prepare(WebKitWebContext* context);

  // The web view whose call is being processed (null outside a call).
  WebKitWebView* calling_view() const { return calling_view_; }

  struct AttachedView {
    WebKitWebView* view;  // weak: cleared when the view goes away
    std::string window_label;
    std::string webview_label;
    // The calls its pages sent: each is carried out once, however often it
    // arrives. Shared with the answers under way.
    std::shared_ptr<CallLedger> calls;
  };
  // Views still alive, in the order they were attached.
  std::vector<AttachedView> attached_views() const;

 private:
  friend struct BridgeHostCallbacks;
  const AttachedView* find(WebKitWebView* view) const;
  const AttachedView* find_by_manager(WebKitUserContentManager* manager) const;
  void on_protocol_request(WebKitURISchemeRequest* request);
  void on_message(WebKitUserContentManager* manager, WebKitJavascriptResult* message);
  // A message's whole text, however it came: read and, when it may, run.
  void on_whole_message(const AttachedView& attached, std::string page, std::string document, std::string text);
  void answer_remote_head(const AttachedView& attached, const std::string& command, std::uint32_t error_id,
                          const std::string& page, const std::string& document);
  void process(CommandRequest request, WebKitWebView* view);

  BridgeRouting routing_;
  std::vector<std::unique_ptr<Component>> core_components_;
  std::string page_script_;
  std::vector<std::unique_ptr<AttachedView>> views_;
  std::vector<WebKitWebContext*> contexts_;
  std::vector<WebKitUserContentManager*> managers_;
  // Stops requests to the command scheme from documents of other origins
  // inside the web process; added to every manager.
  WebKitUserContentFilter* command_scheme_filter_ = nullptr;
  WebKitWebView* calling_view_ = nullptr;
  // The large message each manager's relay is sending in parts.
  std::map<WebKitUserContentManager*, MessageParts> message_parts_;
};

}  // namespace tarnel
