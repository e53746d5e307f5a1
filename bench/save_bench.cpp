// Prints save_write's throughput for a 256 MiB file sent in 4 MiB base64 chunks beside a plain
// write + fsync of the same bytes into the same folder. Usage: save_bench [folder]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/app.h"
#include "app/wiring.h"
#include "common/base64.h"
#include "common/process.h"
#include "saves/save_commands.h"
#include "saves/saves.h"
#include "shell/fake_shell.h"

using namespace talvenoro;

namespace {

constexpr size_t kFileBytes = size_t{256} << 20;
constexpr size_t kChunkBytes = size_t{4} << 20;
constexpr int kRounds = 3;

template <class F>
double seconds_of(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void plain_write(const fs::path& file, const std::string& bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  for (size_t at = 0; at < bytes.size(); at += kChunkBytes)
    if (fd < 0 || !write_all(fd, std::string_view(bytes).substr(at, kChunkBytes))) std::abort();
  if (::fsync(fd) != 0 || ::close(fd) != 0) std::abort();
}

std::vector<CommandCall> make_calls(App& app, const std::vector<std::string>& payloads, bool read_arguments) {
  std::vector<CommandCall> calls(payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    calls[i].name = "save_write";
    calls[i].payload = shell::Payload{false, payloads[i]};
    calls[i].app = &app;
    if (read_arguments) (void)calls[i].argument("id");
  }
  return calls;
}

// Each call goes once answered, as the dispatcher lets it go: its memory serves the next.
void chunked_save(std::vector<CommandCall>& calls) {
  for (CommandCall& call : calls) {
    auto written = save_write(call);
    if (!written) {
      std::fprintf(stderr, "save_write: %s\n", written.error().c_str());
      std::abort();
    }
    call = CommandCall();
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("save-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path plain_file = folder / "plain.bin", saved_file = folder / "saved.bin";

  std::string bytes(kFileBytes, '\0');
  std::mt19937_64 rng(7);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(&bytes[i], &v, 8);
  }
  // The page's calls as they arrive: one JSON text per chunk.
  std::vector<std::string> payloads;
  for (size_t at = 0; at < kFileBytes; at += kChunkBytes) {
    Json args{{"id", "bench"}, {"data", base64_encode(std::string_view(bytes).substr(at, kChunkBytes))},
              {"first", at == 0}, {"last", at + kChunkBytes >= kFileBytes}, {"auto", false}};
    payloads.push_back(to_json_text(args));
  }

  shell::FakeShell shell;
  AppConfig config = generated_context(compiled_settings(), embedded_assets(), granted_commands());
  // save-places.json goes beside the files.
  App app(shell, config, HostValues{Folders{folder, config.identifier}, process_environment().with("HOME", folder.string())},
          ProgramTable{}, make_app_states(), 1);
  app.state<Saves>().places["bench"] = SavePlace{saved_file, 0, 1};

  double plain = 1e30, whole = 1e30, body = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    plain = std::min(plain, seconds_of([&] { plain_write(plain_file, bytes); }));
    fs::remove(plain_file);
    auto calls = make_calls(app, payloads, false);
    whole = std::min(whole, seconds_of([&] { chunked_save(calls); }));
    fs::remove(saved_file);
    // The same calls with their JSON already read, as a faster payload reader would hand them.
    calls = make_calls(app, payloads, true);
    body = std::min(body, seconds_of([&] { chunked_save(calls); }));
    fs::remove(saved_file);
  }
  fs::remove_all(folder);

  const double mb = static_cast<double>(kFileBytes) / 1e6;
  std::printf("256 MiB in 4 MiB chunks into %s, best of %d (MB/s of file bytes)\n", folder.c_str(), kRounds);
  std::printf("write + fsync            %8.1f\n", mb / plain);
  std::printf("save_write, whole call   %8.1f   (%.2f of plain)\n", mb / whole, plain / whole);
  std::printf("save_write, JSON read    %8.1f   (%.2f of plain)\n", mb / body, plain / body);
  return 0;
}
