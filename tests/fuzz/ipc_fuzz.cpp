// The intake of command calls: messages on the script channel and requests to the private
// scheme, as a hostile page could shape them, each answered, dropped or repeated.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "shell/gtk/ipc_channel.h"
#include "shell/gtk/page_script.h"

namespace {

using namespace talvenoro::shell;
using namespace talvenoro::shell::gtk;

class FuzzRequest : public SchemeRequest {
 public:
  std::string verb, address, content;
  std::map<std::string, std::string, std::less<>> headers;
  int endings = 0;

  std::string method() const override { return verb; }
  std::string path() const override { return address; }
  std::string header(std::string_view name) const override {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  std::function<void(BodyRead)> pending;
  size_t limit = 0;
  // A body of odd length is still being read when the next record arrives, and one that
  // begins with "!" fails to read.
  void read_body(size_t max, std::function<void(BodyRead)> done) override {
    limit = max;
    pending = std::move(done);
    if (content.size() % 2 == 0) end_read();
  }
  void end_read() {
    if (!pending) return;
    auto done = std::move(pending);
    if (content.starts_with("!")) return done(BodyRead{BodyRead::End::Failed, {}});
    if (content.size() > limit) return done(BodyRead{BodyRead::End::TooLarge, {}});
    done(BodyRead{BodyRead::End::Read, content});
  }
  void reply(SchemeReply) override { ++endings; }
  void drop() override { ++endings; }
};

// Lines of the input: the first picks the route, then fields.
std::deque<std::string_view> lines_of(std::string_view text) {
  std::deque<std::string_view> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::deque<std::function<void()>> posted;
  std::deque<IpcRequest> delivered;
  IpcHost host;
  host.post = [&](std::function<void()> fn) { posted.push_back(std::move(fn)); };
  host.facts = [](ViewHandle) { return std::optional<ViewFacts>(ViewFacts{"main", "main", "https://app.talvenoro.com/"}); };
  host.eval = [](const std::string&, const std::string&) {};
  host.deliver = [&](IpcRequest r) { delivered.push_back(std::move(r)); };
  IpcChannel channel(host, "0123456789abcdefghij");

  std::vector<std::shared_ptr<FuzzRequest>> requests;
  // Each record: "M <message>" or "S" followed by method, path, header lines "name: value",
  // an empty line and the body to the next record marker "\x1e".
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\x1e');
    std::string_view record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (record.starts_with("M")) {
      channel.on_message(nullptr, std::string(record.substr(1)));
      continue;
    }
    auto fields = lines_of(record);
    auto r = std::make_shared<FuzzRequest>();
    if (!fields.empty()) r->verb = fields.front(), fields.pop_front();
    if (!fields.empty()) r->address = fields.front(), fields.pop_front();
    while (!fields.empty() && !fields.front().empty()) {
      std::string_view h = fields.front();
      fields.pop_front();
      size_t colon = h.find(": ");
      if (colon != std::string_view::npos) r->headers[std::string(h.substr(0, colon))] = h.substr(colon + 2);
    }
    if (!fields.empty()) fields.pop_front();
    for (auto f : fields) r->content += std::string(f) + "\n";
    requests.push_back(r);
    channel.on_scheme_request(nullptr, r);
  }
  for (auto& r : requests) r->end_read();
  // Answer every other delivered call, drop the rest unanswered; then the main thread runs.
  bool answer = true;
  for (auto& call : delivered) {
    if (answer) call.responder->answer(Answer{call.command.size() % 2 == 0, "null", call.command});
    call.responder.reset();
    answer = !answer;
  }
  while (!posted.empty()) {
    auto fn = std::move(posted.front());
    posted.pop_front();
    fn();
  }
  // Every scheme request ends exactly once.
  for (const auto& r : requests)
    if (r->endings != 1) __builtin_trap();
  return 0;
}
