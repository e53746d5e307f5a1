#include "support/test_app.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "config/settings.h"

namespace talvenoro::testing {

void AnswerBox::put(shell::Answer a) {
  std::lock_guard hold(lock_);
  answers_.push_back(std::move(a));
  changed_.notify_all();
}

bool AnswerBox::wait_for(size_t n, shell::FakeShell* shell, int max_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  for (;;) {
    if (shell) shell->run_pending();
    std::unique_lock hold(lock_);
    if (answers_.size() >= n) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    changed_.wait_for(hold, std::chrono::milliseconds(2));
  }
}

std::vector<shell::Answer> AnswerBox::answers() const {
  std::lock_guard hold(lock_);
  return answers_;
}

size_t AnswerBox::count() const {
  std::lock_guard hold(lock_);
  return answers_.size();
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "talvenoro-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path write_recorder(const fs::path& dir, const std::string& name, const fs::path& log,
                        const std::string& body) {
  fs::path file = dir / name;
  std::ofstream out(file);
  out << "#!/bin/bash\n"
      << "( IFS=$'\\t'; printf '%s\\n' \"$*\" ) >> '" << log.string() << "'\n"
      << body << "\n";
  out.close();
  chmod(file.c_str(), 0755);
  return file;
}

std::vector<std::string> read_lines(const fs::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TestApp::TestApp() : config(generated_context(compiled_settings(), embedded_assets(), granted_commands())) {
  values.folders = Folders{home.path(), config.identifier};
  values.environment = process_environment().with("HOME", home.path().string());
  ProgramTable programs;
  programs.bash = "/bin/bash";
  programs.kill = write_recorder(bin.path(), "kill", bin.path() / "kill.log").string();
  programs.curl = write_recorder(bin.path(), "curl", bin.path() / "curl.log").string();
  programs.tar = write_recorder(bin.path(), "tar", bin.path() / "tar.log").string();
  programs.reveal = {write_recorder(bin.path(), "reveal", bin.path() / "reveal.log").string()};
  programs.open_with_assistant = {write_recorder(bin.path(), "assistant", bin.path() / "assistant.log").string()};
  programs.open_url = write_recorder(bin.path(), "open-url", bin.path() / "open-url.log").string();
  shell.add_window("main");
  shell.show_document("main", std::string(settings::REMOTE_ORIGIN) + "/");
  app = std::make_unique<App>(shell, config, values, programs, make_app_states(), 4);
}

TestApp::~TestApp() {
  app.reset();  // joins the workers while the home folder is still there
}

CommandCall TestApp::call(const std::string& name, const std::string& json_args) {
  CommandCall c;
  c.name = name;
  c.payload = shell::Payload{false, json_args};
  c.webview = "main";
  c.app = app.get();
  c.responder = std::make_unique<BoxResponder>(box);
  return c;
}

CommandCall TestApp::bytes_call(const std::string& name, const std::string& bytes) {
  CommandCall c = call(name, "");
  c.payload = shell::Payload{true, bytes};
  return c;
}

shell::IpcRequest TestApp::request(const std::string& name, const std::string& json_args) {
  shell::IpcRequest r;
  r.command = name;
  r.payload = shell::Payload{false, json_args};
  r.invoke_key = key;
  r.caller = Caller{std::string(settings::REMOTE_ORIGIN), "main", "main"};
  r.responder = std::make_unique<BoxResponder>(box);
  return r;
}

}  // namespace talvenoro::testing
