// Saves a long file into argv[1] one chunk at a time, printing the number of each chunk once
// it is written, so that a test can kill it in the middle of the save.
#include <cstdio>
#include <string>

#include "host/app.h"
#include "app/wiring.h"
#include "common/base64.h"
#include "saves/save_commands.h"
#include "saves/saves.h"
#include "shell/fake_shell.h"

using namespace talvenoro;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: save_crash_child <target>\n");
    return 2;
  }
  constexpr int kChunks = 1024;  // 1 GiB at most, should nobody stop it
  constexpr size_t kChunkBytes = 1 << 20;
  shell::FakeShell shell;
  AppConfig config = generated_context(compiled_settings(), embedded_assets(), granted_commands());
  const Environment environment = process_environment();
  App app(shell, config, HostValues{Folders{home_folder(environment.get("HOME")), config.identifier}, environment},
          ProgramTable{}, make_app_states(), 1);
  app.state<Saves>().places["crash"] = SavePlace{argv[1], 0, 1};
  const std::string data = base64_encode(std::string(kChunkBytes, 'N'));

  for (int i = 0; i < kChunks; ++i) {
    Json args{{"id", "crash"}, {"data", data}, {"first", i == 0}, {"last", i == kChunks - 1}, {"auto", false}};
    CommandCall call;
    call.name = "save_write";
    call.payload = shell::Payload{false, to_json_text(args)};
    call.app = &app;
    auto written = save_write(call);
    if (!written) {
      std::fprintf(stderr, "chunk %d: %s\n", i, written.error().c_str());
      return 1;
    }
    std::printf("%d\n", i);
    std::fflush(stdout);
  }
  return 0;
}
