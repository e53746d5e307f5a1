// Prints the tool-pack download's wall time for a pack of the product's size served from
// loopback in twelve pieces, beside the same work done by the system's programs alone: curl
// for each piece, then joining, sha256sum and tar -xzf of the joined file.
// Usage: tool_pack_bench [folder]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "host/app.h"
#include "app/wiring.h"
#include "common/files.h"
#include "common/process.h"
#include "shell/fake_shell.h"
#include "tools/pack_server.h"
#include "tools/tools.h"
#include "tools/tools_state.h"

using namespace talvenoro;

namespace {

constexpr size_t kPackBytes = 234186408;
constexpr int kRounds = 3;

template <class F>
double seconds_of(F&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run(const std::string& program, std::vector<std::string> args, Stdio out = Stdio::Null) {
  SpawnOptions o;
  o.program = program;
  o.args = std::move(args);
  o.in = Stdio::Null;
  o.out = out;
  auto child = spawn_process(o);
  if (!child || !child->wait()->success()) {
    std::fprintf(stderr, "%s failed\n", program.c_str());
    std::abort();
  }
}

// A gzip-compressed tar of the pack's three programs and incompressible filler, cut to
// about the product's size.
std::string make_pack(const fs::path& folder) {
  fs::path tree = folder / "tree";
  for (const char* d : {"speech", "bin", "python/bin"}) fs::create_directories(tree / d);
  for (const char* f : {"speech/whisper-cli", "bin/ffmpeg", "python/bin/python3"})
    (void)write_file(tree / f, "#!/bin/sh\n");
  std::string filler(kPackBytes - (1 << 20), '\0');
  std::mt19937_64 rng(7);
  for (size_t i = 0; i + 8 <= filler.size(); i += 8) {
    uint64_t v = rng();
    std::memcpy(&filler[i], &v, 8);
  }
  (void)write_file(tree / "bin/filler", filler);
  run("/usr/bin/tar", {"-czf", (folder / "pack.tgz").string(), "-C", tree.string(), "speech", "bin", "python"});
  fs::remove_all(tree);
  return read_file(folder / "pack.tgz").value();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path folder =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("tool-pack-bench-" + std::to_string(getpid()));
  fs::create_directories(folder);
  std::printf("making a pack of about %zu bytes...\n", kPackBytes);
  std::fflush(stdout);
  const std::string pack = make_pack(folder);
  const fs::path joined = folder / "pack.tgz";
  SpawnOptions sha256sum;
  sha256sum.program = "/usr/bin/sha256sum";
  sha256sum.args = {joined.string()};
  auto digest = process_output(sha256sum);
  const std::string sha = digest ? digest->out.substr(0, 64) : "";

  testing::PackServer server;
  const size_t step = (pack.size() + 11) / 12;
  for (int n = 0; n < kPieceCount; ++n)
    server.put("/download/tools/" + piece_url("", n), pack.substr(std::min(n * step, pack.size()), step));

  shell::FakeShell shell;
  AppConfig config = generated_context(compiled_settings(), embedded_assets(), granted_commands());
  ProgramTable programs;
  programs.curl = "/usr/bin/curl";
  programs.tar = "/usr/bin/tar";
  App app(shell, config, HostValues{Folders{folder, config.identifier}, process_environment().with("HOME", folder.string())},
          programs, make_app_states(), 1);
  Tools& tools = app.state<Tools>();
  tools.pack = PackSource{server.base_url(), pack.size(), sha};
  const fs::path installed = folder / "Library/Application Support" / config.identifier / "tools/clipping-2";

  double ours = 1e30, alone = 1e30;
  const fs::path scratch = folder / "alone";
  for (int round = 0; round < kRounds; ++round) {
    ours = std::min(ours, seconds_of([&] {
      tools.busy = true;
      download_pack(app);
    }));
    if (!fs::is_regular_file(installed / "bin/filler")) {
      std::fprintf(stderr, "the download did not install the pack\n");
      return 1;
    }
    fs::remove_all(installed);
    shell.run_pending();

    fs::create_directories(scratch / "open");
    alone = std::min(alone, seconds_of([&] {
      for (int n = 0; n < kPieceCount; ++n)
        run("/usr/bin/curl", {"-q", "-sf", "-o", (scratch / piece_url("", n)).string(), piece_url(server.base_url(), n)});
      std::vector<std::string> cat_args;
      for (int n = 0; n < kPieceCount; ++n) cat_args.push_back((scratch / piece_url("", n)).string());
      SpawnOptions cat;
      cat.program = "/bin/sh";
      cat.args = {"-c", "cat \"$@\" > \"$0\"", (scratch / "joined.tgz").string()};
      cat.args.insert(cat.args.end(), cat_args.begin(), cat_args.end());
      auto joining = spawn_process(cat);
      if (!joining || !joining->wait()->success()) std::abort();
      run("/usr/bin/sha256sum", {(scratch / "joined.tgz").string()});
      run("/usr/bin/tar", {"-xzf", (scratch / "joined.tgz").string(), "-C", (scratch / "open").string()});
    }));
    fs::remove_all(scratch);
  }
  fs::remove_all(folder);

  std::printf("a %zu-byte pack in 12 pieces from loopback, best of %d (seconds)\n", pack.size(), kRounds);
  std::printf("curl x12 + cat + sha256sum + tar -xzf   %7.2f\n", alone);
  std::printf("download_pack                           %7.2f   (%.2fx)\n", ours, ours / alone);
  return 0;
}
