// The assistant server alone, over the fake shell, for the load benchmark: starts it on the
// given port (0: a free one), prints the port and serves until standard input closes.
// Usage: mcp_bench_server [port]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/app.h"
#include "app/commands.h"
#include "app/wiring.h"
#include "shell/fake_shell.h"

using namespace talvenoro;

namespace {

class PrintResponder : public shell::Responder {
 public:
  void answer(shell::Answer a) override {
    if (!a.ok) {
      std::fprintf(stderr, "mcp_start: %s\n", a.error.c_str());
      std::exit(1);
    }
    std::printf("%s\n", a.json.c_str());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string port = argc > 1 ? argv[1] : "0";
  shell::FakeShell shell;
  AppConfig config = generated_context(compiled_settings(), embedded_assets(), granted_commands());
  const Environment environment = process_environment();
  App app(shell, config, HostValues{Folders{home_folder(environment.get("HOME")), config.identifier}, environment},
          ProgramTable{}, make_app_states(), 1);
  CommandCall call;
  call.name = "mcp_start";
  call.payload = shell::Payload{false, R"({"tools":[{"name":"get_state","inputSchema":{"type":"object"}}],"port":)" + port + "}"};
  call.webview = "main";
  call.app = &app;
  call.responder = std::make_unique<PrintResponder>();
  if (!dispatch_command(call)) return 1;
  char buf[256];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  std::_Exit(0);  // the server's threads end with the process
}
