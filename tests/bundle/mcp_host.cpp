// The app as the bundle's server sees it, for its tests: the real assistant server over the
// fake shell, started through the dispatcher, with a page that answers every forwarded call.
//
//   mcp_host PORT TOOLS_JSON PID_FILE
//
// Answers each call with "ran <name> <arguments>" (an error result for a tool named "fail").
// Ends after a while on its own, so a test that dies leaves nothing behind for long.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "common/json_text.h"
#include "support/test_app.h"

namespace {

using namespace talvenoro;
using namespace talvenoro::testing;

constexpr std::string_view kHookCall = "window.talvenoroMcp&&window.talvenoroMcp(";
constexpr auto kLifetime = std::chrono::seconds(90);

shell::Answer run(TestApp& t, const std::string& name, const std::string& args) {
  size_t before = t.box->count();
  CommandCall c = t.call(name, args);
  dispatch_command(c);
  t.box->wait_for(before + 1, &t.shell);
  return t.box->answers().at(before);
}

// The page's side: answers the forwarded call in one hook script.
void answer_call(TestApp& t, const std::string& script) {
  if (script.rfind(kHookCall, 0) != 0 || script.back() != ')') return;
  auto call = parse_json(script.substr(kHookCall.size(), script.size() - kHookCall.size() - 1));
  if (!call) return;
  const Json& c = *call;
  const std::string name = c.at("name").get<std::string>();
  Json reply = {{"id", c.at("id")},
                {"text", "ran " + name + " " + to_json_text(c.at("args"))},
                {"isError", name == "fail"}};
  run(t, "mcp_reply", to_json_text(reply));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mcp_host PORT TOOLS_JSON PID_FILE\n");
    return 2;
  }
  TestApp t;
  std::ofstream(argv[3]) << getpid() << "\n";
  shell::Answer started = run(t, "mcp_start", std::string("{\"port\":") + argv[1] + ",\"tools\":" + argv[2] + "}");
  if (!started.ok) {
    std::fprintf(stderr, "mcp_start: %s\n", started.error.c_str());
    return 1;
  }
  size_t seen = 0;
  const auto end = std::chrono::steady_clock::now() + kLifetime;
  while (std::chrono::steady_clock::now() < end) {
    t.shell.run_pending();
    auto evals = t.shell.evals();
    for (; seen < evals.size(); ++seen) answer_call(t, evals[seen].script);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return 0;
}
