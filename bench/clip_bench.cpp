// Prints clip_put's and clip_read's throughput for a 256 MiB file in 3 MiB pieces, the whole
// command each time (argument text read, base64 both ways, the answer's JSON text), beside
// the system's base64 and base64 -d on the same bytes. Usage: clip_bench [folder]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "host/app.h"
#include "app/wiring.h"
#include "clip/clip_commands.h"
#include "common/base64.h"
#include "common/files.h"
#include "common/process.h"
#include "shell/fake_shell.h"

using namespace talvenoro;

namespace {

constexpr size_t kFileBytes = size_t{256} << 20;
constexpr size_t kPiece = size_t{3} << 20;
constexpr int kRounds = 3;
const std::string kJob = "0123456789abcdef0123456789abcdef";

template <class F>
double seconds_of(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

CommandCall make_call(App& app, const char* name, std::string payload) {
  CommandCall call;
  call.name = name;
  call.payload = shell::Payload{false, std::move(payload)};
  call.app = &app;
  return call;
}

// The system's base64 over a file, its output read as the program would read an answer.
void system_base64(const std::vector<std::string>& args) {
  SpawnOptions run;
  run.program = "/usr/bin/base64";
  run.args = args;
  auto out = process_output(run);
  if (!out || !out->status.success()) std::abort();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("clip-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);

  std::string bytes(kFileBytes, '\0');
  std::mt19937_64 rng(7);
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(&bytes[i], &v, 8);
  }
  const fs::path raw = folder / "raw.bin", text = folder / "raw.b64";
  if (!write_file(raw, bytes) || !write_file(text, base64_encode(bytes))) std::abort();
  // The page's upload calls as they arrive: one JSON text per piece.
  std::vector<std::string> puts;
  for (size_t at = 0; at < kFileBytes; at += kPiece)
    puts.push_back(to_json_text(
        Json{{"data", base64_encode(std::string_view(bytes).substr(at, kPiece))}, {"first", at == 0}, {"job", kJob}}));

  shell::FakeShell shell;
  AppConfig config = generated_context(compiled_settings(), embedded_assets(), granted_commands());
  // The job folder goes under the bench's own home.
  App app(shell, config, HostValues{Folders{folder, config.identifier}, process_environment().with("HOME", folder.string())},
          ProgramTable{}, make_app_states(), 1);

  double put = 1e30, read = 1e30, encode = 1e30, decode = 1e30;
  for (int round = 0; round < kRounds; ++round) {
    put = std::min(put, seconds_of([&] {
      for (const std::string& p : puts) {
        CommandCall call = make_call(app, "clip_put", p);
        if (!clip_put(call)) std::abort();
      }
    }));
    read = std::min(read, seconds_of([&] {
      size_t got = 0;
      for (uint64_t at = 0; at < kFileBytes; at += kPiece) {
        CommandCall call = make_call(app, "clip_read", to_json_text(Json{{"file", "upload.mp4"}, {"job", kJob}, {"offset", at}}));
        auto answer = clip_read(call);
        if (!answer) std::abort();
        got += to_json_text(*answer).size();  // the answer's text, as the page receives it
      }
      if (got < kFileBytes) std::abort();
    }));
    encode = std::min(encode, seconds_of([&] { system_base64({"-w0", raw.string()}); }));
    decode = std::min(decode, seconds_of([&] { system_base64({"-d", text.string()}); }));
  }
  fs::remove_all(folder);

  const double mb = static_cast<double>(kFileBytes) / 1e6;
  std::printf("256 MiB in 3 MiB pieces, best of %d (MB/s of file bytes)\n", kRounds);
  std::printf("base64 -d (system)       %8.1f\n", mb / decode);
  std::printf("clip_put, whole call     %8.1f   (%.2f of base64 -d)\n", mb / put, decode / put);
  std::printf("base64 (system)          %8.1f\n", mb / encode);
  std::printf("clip_read, whole call    %8.1f   (%.2f of base64)\n", mb / read, encode / read);
  return 0;
}
