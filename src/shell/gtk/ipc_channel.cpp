#include "shell/gtk/ipc_channel.h"

#include <charconv>
#include <mutex>

#include "common/base64.h"
#include "common/hex.h"
#include "common/json_text.h"
#include "common/url.h"
#include "shell/gtk/page_script.h"

namespace talvenoro::shell::gtk {
namespace {

using Post = std::function<void(std::function<void()>)>;

std::string answer_text(const Answer& a) {
  return a.ok ? (a.json.empty() ? "null" : a.json) : to_json_text(Json(a.error));
}

// The same, taking the value's text rather than copying it (a read answers megabytes).
std::string answer_text(Answer&& a) {
  if (a.ok && !a.json.empty()) return std::move(a.json);
  return answer_text(static_cast<const Answer&>(a));
}

SchemeReply answer_reply(Answer&& a, const std::string& origin) {
  SchemeReply r;
  r.headers = {{"Content-Type", "application/json"},
               {std::string(kStatusHeader), a.ok ? "ok" : "error"},
               {"Access-Control-Expose-Headers", std::string(kStatusHeader)},
               {"Cache-Control", "no-store"}};
  if (!origin.empty()) r.headers.emplace_back("Access-Control-Allow-Origin", origin);
  r.body = answer_text(std::move(a));
  return r;
}

// The same call's answer handed to the bridge by a script, and an empty reply that says so.
SchemeReply scripted_reply(const std::string& origin) {
  SchemeReply r = answer_reply(Answer{true, "", ""}, origin);
  for (auto& [name, value] : r.headers)
    if (name == kStatusHeader) value = kScriptedStatus;
  r.body.clear();
  return r;
}

class SchemeResponder : public Responder {
 public:
  SchemeResponder(std::shared_ptr<SchemeRequest> request, std::string origin, const IpcHost& host,
                  std::string webview, uint64_t ok, uint64_t err)
      : request_(std::move(request)), origin_(std::move(origin)), post_(host.post), settle_(host.settle),
        webview_(std::move(webview)), ok_(ok), err_(err) {}
  // Never answered (a wrong key): the page sees a failed load, never a result.
  ~SchemeResponder() override {
    if (request_) post_([request = std::move(request_)] { request->drop(); });
  }
  void answer(Answer a) override {
    if (!request_) return;
    request_->answered();
    if (a.json.size() + a.error.size() < IpcChannel::kScriptedAnswerBytes) {
      post_([request = std::move(request_), reply = answer_reply(std::move(a), origin_)]() mutable {
        request->reply(std::move(reply));
      });
      return;
    }
    // WebKit reads a scheme's answer 8 KiB a main-loop turn; a script crosses in one message.
    // The script goes first, and the request still ends, once, with the empty reply.
    Settlement settlement{ok_, err_, a.ok, answer_text(std::move(a))};
    post_([request = std::move(request_), settle = settle_, webview = webview_, settlement = std::move(settlement),
           reply = scripted_reply(origin_)]() mutable {
      settle(webview, std::move(settlement));
      request->reply(std::move(reply));
    });
  }

 private:
  std::shared_ptr<SchemeRequest> request_;
  std::string origin_;
  Post post_;
  std::function<void(const std::string&, Settlement)> settle_;
  std::string webview_;
  uint64_t ok_, err_;
};

class MessageResponder : public Responder {
 public:
  MessageResponder(std::string webview, uint64_t ok, uint64_t err, const IpcHost& host)
      : webview_(std::move(webview)), ok_(ok), err_(err), post_(host.post), eval_(host.eval) {}
  void answer(Answer a) override {
    if (answered_) return;
    answered_ = true;
    post_([eval = eval_, webview = webview_, script = settle_script(ok_, err_, a.ok, answer_text(a))] {
      eval(webview, script);
    });
  }

 private:
  std::string webview_;
  uint64_t ok_, err_;
  Post post_;
  std::function<void(const std::string&, const std::string&)> eval_;
  bool answered_ = false;
};

std::optional<uint64_t> id_of(const Json& v) {
  if (!v.is_number_unsigned()) return std::nullopt;
  return v.get<uint64_t>();
}

// A callback id header: decimal digits only.
std::optional<uint64_t> header_id(std::string_view text) {
  uint64_t value = 0;
  if (text.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// ---- the ledger ------------------------------------------------------------------------

struct CallLedger::Slot {
  std::mutex lock;
  bool answered = false;
  std::optional<Answer> kept;
  std::vector<std::unique_ptr<Responder>> repeats;
};

namespace {

// The first arrival's responder: answers it, then every repeat that came meanwhile.
class FirstArrival : public Responder {
 public:
  FirstArrival(std::shared_ptr<CallLedger::Slot> slot, std::unique_ptr<Responder> inner)
      : slot_(std::move(slot)), inner_(std::move(inner)) {}
  // Dropped unanswered (a wrong key): so is every repeat, now and later, each ending once.
  ~FirstArrival() override {
    std::vector<std::unique_ptr<Responder>> repeats;
    {
      std::lock_guard hold(slot_->lock);
      if (slot_->answered) return;
      slot_->answered = true;
      repeats = std::move(slot_->repeats);
    }
  }
  void answer(Answer a) override {
    std::vector<std::unique_ptr<Responder>> repeats;
    {
      std::lock_guard hold(slot_->lock);
      if (slot_->answered) return;
      slot_->answered = true;
      repeats = std::move(slot_->repeats);
      if (a.json.size() + a.error.size() <= CallLedger::kKeptAnswerBytes) slot_->kept = a;
    }
    for (auto& r : repeats) r->answer(a);
    inner_->answer(std::move(a));
  }

 private:
  std::shared_ptr<CallLedger::Slot> slot_;
  std::unique_ptr<Responder> inner_;
};

}  // namespace

std::unique_ptr<Responder> CallLedger::take(const std::string& webview, uint64_t ok_id, uint64_t error_id,
                                            std::unique_ptr<Responder> responder) {
  Key key{webview, ok_id, error_id};
  if (auto it = slots_.find(key); it != slots_.end()) {
    std::optional<Answer> kept;
    {
      std::lock_guard hold(it->second->lock);
      if (!it->second->answered) {
        it->second->repeats.push_back(std::move(responder));
        return nullptr;
      }
      kept = it->second->kept;
    }
    if (kept) responder->answer(std::move(*kept));
    return nullptr;  // answered with a value too large to keep, or dropped: so is the repeat
  }
  auto slot = std::make_shared<Slot>();
  slots_.emplace(key, slot);
  order_.push_back(std::move(key));
  while (order_.size() > capacity_) {
    slots_.erase(order_.front());
    order_.pop_front();
  }
  return std::make_unique<FirstArrival>(std::move(slot), std::move(responder));
}

// ---- origins and names -------------------------------------------------------------------

std::string caller_origin(const std::string& origin_header, const std::string& committed_url) {
  auto top = parse_url(committed_url);
  if (!top || top->opaque || top->host.empty()) return "";
  if (origin_header.empty() || origin_header != top->origin()) return "";
  return origin_header;
}

std::string message_origin(const std::string& committed_url) {
  auto top = parse_url(committed_url);
  if (!top || top->opaque || top->host.empty()) return "";
  return top->origin();
}

std::string command_of_path(std::string_view path) {
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    const int hi = i + 1 < path.size() ? hex_digit_value(path[i + 1]) : -1;
    const int lo = i + 2 < path.size() ? hex_digit_value(path[i + 2]) : -1;
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::string(path);
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// ---- the intake --------------------------------------------------------------------------

IpcChannel::IpcChannel(IpcHost host, std::string invoke_key)
    : host_(std::move(host)), invoke_key_(std::move(invoke_key)) {}

void IpcChannel::on_scheme_request(ViewHandle view_handle, std::shared_ptr<SchemeRequest> request) {
  const std::string verb = request->method();
  if (verb == "OPTIONS") {
    // The preflight of a cross-origin POST: allow it, the call itself is judged below.
    SchemeReply r{204, {{"Cache-Control", "no-store"}}, ""};
    if (std::string origin = request->header("Origin"); !origin.empty())
      r.headers.emplace_back("Access-Control-Allow-Origin", origin);
    request->reply(std::move(r));
    return;
  }
  auto view = host_.facts(view_handle);
  if (verb != "POST" || !view) return request->drop();
  auto ok = header_id(request->header(kCallbackHeader));
  auto err = header_id(request->header(kErrorHeader));
  if (!ok || !err) return request->drop();

  IpcRequest ipc;
  ipc.command = command_of_path(request->path());
  ipc.invoke_key = request->header(kKeyHeader);
  std::string origin = request->header("Origin");
  ipc.caller = Caller{caller_origin(origin, view->committed_url), view->window_label, view->label};
  ipc.payload.is_bytes = request->header("Content-Type").starts_with("application/octet-stream");
  std::weak_ptr<IpcChannel*> alive = self_;
  // std::function wants a copyable callable; the call is moved out once, when the body is in.
  auto read = [alive, view_handle, label = view->label, request, ipc = std::make_shared<IpcRequest>(std::move(ipc)),
               ok = *ok, err = *err,
               origin = std::move(origin)](BodyRead body) mutable {
    auto channel = alive.lock();
    if (!channel) return request->drop();
    (*channel)->deliver_post(view_handle, label, request, std::move(*ipc), ok, err, std::move(origin),
                             std::move(body));
  };
  request->read_body(kMaxCallBytes, std::move(read));
}

void IpcChannel::deliver_post(ViewHandle view_handle, const std::string& label, std::shared_ptr<SchemeRequest> request,
                              IpcRequest ipc, uint64_t ok, uint64_t err, std::string origin, BodyRead body) {
  // The web view may have gone while the body was read: its call ends unanswered.
  auto view = host_.facts(view_handle);
  if (!view || view->label != label || body.end == BodyRead::End::Failed) return request->drop();
  if (body.end == BodyRead::End::Read) ipc.payload.data = std::move(body.bytes);
  else ipc.payload.too_large = true;
  auto responder = ledger_.take(label, ok, err, std::make_unique<SchemeResponder>(request, std::move(origin), host_, label, ok, err));
  if (!responder) return;
  ipc.responder = std::move(responder);
  host_.deliver(std::move(ipc));
}

void IpcChannel::on_message(ViewHandle view_handle, const std::string& text) {
  auto view = host_.facts(view_handle);
  auto message = parse_json(text);
  if (!view || !message || !message->is_object()) return;
  const Json& m = *message;
  auto ok = id_of(m.value("ok", Json()));
  auto err = id_of(m.value("err", Json()));
  auto is_text = [&m](const char* key) { return m.contains(key) && m[key].is_string(); };
  if (!ok || !err || !is_text("key") || !is_text("cmd")) return;

  IpcRequest ipc;
  ipc.command = m["cmd"].get<std::string>();
  ipc.invoke_key = m["key"].get<std::string>();
  // Whatever the message says of its origin is ignored.
  ipc.caller = Caller{message_origin(view->committed_url), view->window_label, view->label};
  if (is_text("bytes")) {
    auto bytes = base64_decode(m["bytes"].get<std::string>());
    if (!bytes) return;
    ipc.payload = Payload{true, std::move(*bytes)};
  } else if (is_text("args")) {
    ipc.payload = Payload{false, m["args"].get<std::string>()};
  } else {
    return;
  }
  auto responder = ledger_.take(view->label, *ok, *err, std::make_unique<MessageResponder>(view->label, *ok, *err, host_));
  if (!responder) return;
  ipc.responder = std::move(responder);
  host_.deliver(std::move(ipc));
}

}  // namespace talvenoro::shell::gtk
