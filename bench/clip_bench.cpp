// Prints clip_put's and clip_read's throughput for a 256 MiB file in 3 MiB pieces, the whole
// command each time (argument text read, base64 both ways, the answer's JSON text), beside
// the system's base64 and base64 -d on the same bytes. Each round uploads into a new job and
// the earlier uploads stay, as files do while the page works: a round that rewrote one file
// would reuse the cache pages the last round freed, which new files do not find. clip_read
// reads the upload as clip_put left it. Usage: clip_bench [folder]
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
std::string job_of(int round) { return "0123456789abcdef0123456789abcde" + std::to_string(round); }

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
  // The page's upload calls as they arrive: one JSON text per piece (the job's name is put in
  // per round).
  std::vector<std::string> puts;
  for (size_t at = 0; at < kFileBytes; at += kPiece)
    puts.push_back(to_json_text(Json{{"data", base64_encode(std::string_view(bytes).substr(at, kPiece))}, {"first", at == 0}}));
  auto with_job = [](const std::string& text, const std::string& job) {
    return text.substr(0, text.size() - 1) + ",\"job\":\"" + job + "\"}";
  };

  shell::FakeShell shell;
  AppConfig config = generated_context(compiled_settings(), embedded_assets(), granted_commands());
  // The job folder goes under the bench's own home.
  App app(shell, config, HostValues{Folders{folder, config.identifier}, process_environment().with("HOME", folder.string())},
          ProgramTable{}, make_app_states(), 1);

  double put = 1e30, read = 1e30, encode = 1e30, decode = 1e30, first_put = 0, first_read = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string job = job_of(round);
    std::vector<std::string> calls;
    for (const std::string& p : puts) calls.push_back(with_job(p, job));
    const double put_round = seconds_of([&] {
      for (std::string& p : calls) {
        CommandCall call = make_call(app, "clip_put", std::move(p));
        if (!clip_put(call)) std::abort();
      }
    });
    const double read_round = seconds_of([&] {
      size_t got = 0;
      for (uint64_t at = 0; at < kFileBytes; at += kPiece) {
        CommandCall call = make_call(app, "clip_read", to_json_text(Json{{"file", "upload.mp4"}, {"job", job}, {"offset", at}}));
        auto answer = clip_read(call);
        if (!answer) std::abort();
        got += to_json_text(*answer).size();  // the answer's text, as the page receives it
      }
      if (got < kFileBytes) std::abort();
    });
    if (round == 0) first_put = put_round, first_read = read_round;
    put = std::min(put, put_round);
    read = std::min(read, read_round);
    encode = std::min(encode, seconds_of([&] { system_base64({"-w0", raw.string()}); }));
    decode = std::min(decode, seconds_of([&] { system_base64({"-d", text.string()}); }));
  }
  fs::remove_all(folder);

  const double mb = static_cast<double>(kFileBytes) / 1e6;
  std::printf("256 MiB in 3 MiB pieces, a new job each round; best of %d, and the first (MB/s of file bytes)\n", kRounds);
  std::printf("base64 -d (system)       %8.1f\n", mb / decode);
  std::printf("clip_put, whole call     %8.1f   (%.2f of base64 -d)   first round %8.1f\n", mb / put, decode / put, mb / first_put);
  std::printf("base64 (system)          %8.1f\n", mb / encode);
  std::printf("clip_read, whole call    %8.1f   (%.2f of base64)      first round %8.1f\n", mb / read, encode / read, mb / first_read);
  return 0;
}
