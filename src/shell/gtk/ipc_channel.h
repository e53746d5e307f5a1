#pragma once
// The intake of command calls: POSTs to the private scheme and messages on the script
// channel become IpcRequests; their answers go back the way they came, on the main thread.
// No WebKit type appears here: the backend wraps its requests (scheme_request.h), so the
// guards below are tested and fuzzed without a display.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "shell/shell.h"

namespace talvenoro::shell::gtk {

// The web view a call came from, as the backend identifies it (a WebKitWebView*).
using ViewHandle = const void*;

// What the intake knows of that web view.
struct ViewFacts {
  std::string label;
  std::string window_label;
  // The address of the document committed in the top frame: during a navigation the web
  // view already reports the next address, which must not lend its origin to the old page.
  std::string committed_url;
};

struct SchemeReply {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// A request body as the reader ends it.
struct BodyRead {
  enum class End { Read, TooLarge, Failed };
  End end = End::Read;
  std::string bytes;  // the whole body when read
};

// One request to the private scheme, held until it is replied to or dropped.
class SchemeRequest {
 public:
  virtual ~SchemeRequest() = default;
  virtual std::string method() const = 0;
  virtual std::string path() const = 0;                           // still percent-escaped
  virtual std::string header(std::string_view name) const = 0;    // "" when absent
  // Reads the body without holding the main thread; done runs once, on the main thread (at
  // once when there is nothing to read).
  virtual void read_body(size_t limit, std::function<void(BodyRead)> done) = 0;
  // Main thread only; the first of reply or drop ends the request.
  virtual void reply(SchemeReply reply) = 0;
  virtual void drop() = 0;
  // The answer was given, on whichever thread gave it; for the call's timing only.
  virtual void answered() {}
};

// The services the intake and its responders use; all but post run on the main thread.
// A call's answer as the bridge's settle function takes it.
struct Settlement {
  uint64_t ok_id = 0, error_id = 0;
  bool success = true;
  std::string text;  // JSON text
};

struct IpcHost {
  std::function<void(std::function<void()>)> post;  // any thread
  std::function<std::optional<ViewFacts>(ViewHandle)> facts;
  // Evaluates a script in the bridge's own world of the web view's top document.
  std::function<void(const std::string& webview, const std::string& script)> eval;
  // Settles a call in the same world with its answer text handed over as a value.
  std::function<void(const std::string& webview, Settlement settlement)> settle;
  std::function<void(IpcRequest)> deliver;
};

// Every call is dispatched at most once. The page script sends a call again over the message
// route when its POST fails on the page's side, which may happen after the POST was
// delivered: the second arrival (same web view, same callback ids) is never dispatched. It
// gets the first one's answer instead: when that comes, or at once when it came already and
// was small enough to keep; otherwise nothing. Main thread only.
class CallLedger {
 public:
  static constexpr size_t kRememberedCalls = 4096;
  static constexpr size_t kKeptAnswerBytes = 4 * 1024;  // at most 16 MiB kept in all

  explicit CallLedger(size_t capacity = kRememberedCalls) : capacity_(capacity) {}

  // The responder to dispatch the call with, or none when this is a repeat (whose responder
  // the ledger keeps for the first arrival's answer).
  std::unique_ptr<Responder> take(const std::string& webview, uint64_t ok_id, uint64_t error_id,
                                  std::unique_ptr<Responder> responder);

  struct Slot;

 private:
  using Key = std::tuple<std::string, uint64_t, uint64_t>;
  size_t capacity_;
  std::map<Key, std::shared_ptr<Slot>> slots_;
  std::deque<Key> order_;  // oldest first, for forgetting
};

class IpcChannel {
 public:
  // Argument bodies larger than this are not read; the call is refused (after the access
  // rules) as too large.
  static constexpr size_t kMaxCallBytes = 512u * 1024 * 1024;
  // Answers of this size and more go back to the bridge as one evaluated script, and the
  // POST ends with an empty reply whose status header says kScriptedStatus.
  static constexpr size_t kScriptedAnswerBytes = 64 * 1024;

  IpcChannel(IpcHost host, std::string invoke_key);
  IpcChannel(const IpcChannel&) = delete;
  IpcChannel& operator=(const IpcChannel&) = delete;

  // A request to the private scheme from the web view.
  void on_scheme_request(ViewHandle view, std::shared_ptr<SchemeRequest> request);
  // One message on the script channel from the web view.
  void on_message(ViewHandle view, const std::string& text);

 private:
  void deliver_post(ViewHandle view, const std::string& label, std::shared_ptr<SchemeRequest> request,
                    IpcRequest ipc, uint64_t ok, uint64_t err, std::string origin, BodyRead body);

  IpcHost host_;
  std::string invoke_key_;
  CallLedger ledger_;
  // A body read may end after the channel is gone (the window closed, the loop ending).
  std::shared_ptr<IpcChannel*> self_ = std::make_shared<IpcChannel*>(this);
};

// The page origin that the access rules may see for a POST: the request's Origin when it is
// the origin of the document committed in the top frame, else "" (which no rule admits),
// because only the top frame holds the key.
std::string caller_origin(const std::string& origin_header, const std::string& committed_url);

// The page origin for a message: the committed top document's. Only the top frame's bridge
// world can post, so the web view, never the message, says where a message came from.
std::string message_origin(const std::string& committed_url);

// The command name in a request path: the leading "/" dropped and percent-escapes decoded;
// when an escape is broken or decodes to a NUL byte, the raw text (which no rule grants).
std::string command_of_path(std::string_view path);

}  // namespace talvenoro::shell::gtk
