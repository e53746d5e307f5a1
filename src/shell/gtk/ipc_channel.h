#pragma once
// The intake of command calls: POSTs to the private scheme and messages on the script
// channel become IpcRequests; their answers go back the way they came, on the main thread.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace talvenoro::shell::gtk {

// What the intake knows of the web view a call came from.
struct ViewFacts {
  std::string label;
  std::string window_label;
  std::string top_url;  // the address the top frame shows
};

// The services the intake and its responders use; all but post run on the main thread.
struct IpcHost {
  std::function<void(std::function<void()>)> post;  // any thread
  std::function<std::optional<ViewFacts>(WebKitWebView*)> facts;
  std::function<void(const std::string& webview, const std::string& script)> eval;
  std::function<void(IpcRequest)> deliver;
};

class IpcChannel {
 public:
  IpcChannel(IpcHost host, std::string invoke_key);

  // A request to the private scheme (the callback of webkit_web_context_register_uri_scheme).
  void on_scheme_request(WebKitURISchemeRequest* request);
  // One message on the script channel from the web view labelled webview.
  void on_message(WebKitWebView* view, const std::string& text);

 private:
  IpcHost host_;
  std::string invoke_key_;
};

// The page origin that the access rules may see: the request's Origin when it is the top
// frame's origin, else "" (which no rule admits), because only the top frame holds the key.
std::string caller_origin(const std::string& origin_header, const std::string& top_url);

}  // namespace talvenoro::shell::gtk
