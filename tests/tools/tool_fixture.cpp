#include "tools/tool_fixture.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "app/wiring.h"
#include "common/files.h"
#include "common/process.h"

namespace talvenoro::testing {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::path file = dir / name;
  std::ofstream out(file);
  out << "#!/bin/bash\n" << body << "\n";
  out.close();
  chmod(file.c_str(), 0755);
  return file;
}

RemovalWatch::RemovalWatch(const fs::path& root) : fd_(::inotify_init1(IN_CLOEXEC)) {
  add(root);
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_directory()) add(entry.path());
}

bool RemovalWatch::wait(int ms) const {
  pollfd removed{fd_.get(), POLLIN, 0};
  return ::poll(&removed, 1, ms) == 1;
}

void RemovalWatch::add(const fs::path& dir) {
  if (::inotify_add_watch(fd_.get(), dir.c_str(), IN_DELETE) < 0) ADD_FAILURE() << "cannot watch " << dir;
}

ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string pack_seen(const std::optional<fs::path>& pack, ino_t earlier, int library) {
  if (!pack) return "no pack";
  unique_fd dir(::open(pack->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat folder {};
  if (!dir || ::fstat(dir.get(), &folder) != 0) return "a pack folder that cannot be opened";
  auto exists = [&](const std::string& name) {
    struct stat st {};
    return ::fstatat(dir.get(), name.c_str(), &st, 0) == 0;
  };
  if (folder.st_ino == earlier) {
    if (!exists("earlier") || !exists("bin/ffmpeg")) return "the earlier pack, partly removed";
    for (const char* d : {"speech", "bin", "python/bin", "lib"})
      for (int i = 0; i < library; ++i)
        if (!exists(std::string(d) + "/lib-" + std::to_string(i))) return "the earlier pack, partly removed";
    return "the earlier pack, whole";
  }
  struct stat noise {};
  if (::fstatat(dir.get(), "bin/noise", &noise, 0) == 0 && noise.st_size == 600 * 1024 && exists("speech/whisper-cli") &&
      exists("python/bin/python3"))
    return "the new pack, whole";
  return "a new pack, partly there";
}

TestPack make_test_pack(const fs::path& scratch, size_t payload) {
  fs::path tree = scratch / "tree";
  for (const char* d : {"speech", "bin", "python/bin"}) fs::create_directories(tree / d);
  (void)write_script(tree, "speech/whisper-cli", "echo whisper");
  (void)write_script(tree, "bin/ffmpeg", "echo ffmpeg");
  (void)write_script(tree, "python/bin/python3", "echo python");
  // Random bytes keep gzip from shrinking the pack to a few pieces' worth.
  std::string noise(payload, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (auto& c : noise) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    c = static_cast<char>(x);
  }
  (void)write_file(tree / "bin/noise", noise);
  fs::path archive = scratch / "pack.tgz";
  SpawnOptions tar;
  tar.program = "/usr/bin/tar";
  tar.args = {"-czf", archive.string(), "-C", tree.string(), "speech", "bin", "python"};
  auto made = spawn_process(tar);
  if (!made || !made->wait()->success()) ADD_FAILURE() << "tar could not make the test pack";
  TestPack p;
  p.archive = read_file(archive).value();
  p.digest = sha256_hex(p.archive);
  size_t step = (p.archive.size() + 11) / 12;
  for (size_t i = 0; i < 12; ++i) p.pieces.push_back(p.archive.substr(std::min(i * step, p.archive.size()), step));
  return p;
}

std::vector<Json> tool_notices(const shell::FakeShell& shell) {
  constexpr std::string_view kPrefix = "window.talvenoroTool&&window.talvenoroTool(";
  std::vector<Json> notices;
  for (const auto& e : shell.evals()) {
    std::string_view s = e.script;
    if (s.substr(0, kPrefix.size()) != kPrefix || s.back() != ')') continue;
    s = s.substr(kPrefix.size(), s.size() - kPrefix.size() - 1);
    notices.push_back(parse_json(s).value_or(Json("unreadable notice")));
  }
  return notices;
}

ToolTest::ToolTest() {
  // The tests speak to 127.0.0.1 only: no proxy may stand between curl and the server.
  for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    t.values.environment = t.values.environment.without(v);
  t.values.environment = t.values.environment.with("no_proxy", "127.0.0.1");
  app = std::make_unique<App>(t.shell, t.config, t.values, stand_ins(), make_app_states(), 2);
}

ToolTest::~ToolTest() {
  if (!app || !tools().busy.load()) return;
  auto finals = [&] {
    auto notices = tool_notices(t.shell);
    return std::count_if(notices.begin(), notices.end(), [](const Json& n) { return n.contains("error"); });
  };
  const auto before = finals();
  tools().stop = true;
  if (!t.shell.run_until([&] { return !tools().busy.load() && finals() > before; }, 20000)) std::abort();
}

App& ToolTest::make_app(ProgramTable programs) {
  app.reset();
  app = std::make_unique<App>(t.shell, t.config, t.values, std::move(programs), make_app_states(), 2);
  return *app;
}

ProgramTable ToolTest::real_programs() const {
  ProgramTable programs = t.app->programs();
  programs.curl = "/usr/bin/curl";
  programs.tar = "/usr/bin/tar";
  return programs;
}

ProgramTable ToolTest::stand_ins(const std::string& curl, const std::string& tar) const {
  ProgramTable programs = t.app->programs();
  if (!curl.empty()) programs.curl = curl;
  if (!tar.empty()) programs.tar = tar;
  return programs;
}

fs::path ToolTest::tools_folder() const { return t.app->app_data_folder().value() / "tools"; }

void ToolTest::serve(const std::vector<std::string>& pieces, const std::string& digest, uint64_t size) {
  for (size_t i = 0; i < pieces.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "clipping-2-%02zu", i);
    server.put("/download/tools/" + std::string(name), pieces[i]);
  }
  tools().pack = PackSource{server.base_url(), size, digest};
}

void ToolTest::install_earlier_pack() {
  fs::path earlier = tools_folder() / "clipping-2";
  for (const char* d : {"speech", "bin", "python/bin"}) fs::create_directories(earlier / d);
  for (const char* f : {"speech/whisper-cli", "bin/ffmpeg", "python/bin/python3"}) (void)write_file(earlier / f, "old");
  (void)write_file(earlier / "earlier", "the pack from before");
}

bool ToolTest::earlier_pack_intact() const {
  auto marker = read_file(tools_folder() / "clipping-2" / "earlier");
  auto ffmpeg = read_file(tools_folder() / "clipping-2/bin/ffmpeg");
  return marker && *marker == "the pack from before" && ffmpeg && *ffmpeg == "old";
}

void ToolTest::add_library(int files) {
  const fs::path earlier = tools_folder() / "clipping-2";
  for (const char* d : {"speech", "bin", "python/bin", "lib"}) {
    fs::create_directories(earlier / d);
    for (int i = 0; i < files; ++i) (void)write_file(earlier / d / ("lib-" + std::to_string(i)), "x");
  }
}

Json ToolTest::final_notice() const {
  auto notices = tool_notices(t.shell);
  return notices.empty() ? Json() : notices.back();
}

}  // namespace talvenoro::testing
