#pragma once
// A whole application over the fake shell, for command and hook tests.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/app.h"
#include "app/wiring.h"
#include "app/commands.h"
#include "config/app_config.h"
#include "shell/fake_shell.h"

namespace talvenoro::testing {

namespace fs = std::filesystem;

// Collects answers from any thread.
class AnswerBox {
 public:
  void put(shell::Answer a);
  // Waits (running the fake's main-thread queue meanwhile) for n answers.
  bool wait_for(size_t n, shell::FakeShell* shell = nullptr, int max_ms = 10000);
  std::vector<shell::Answer> answers() const;
  size_t count() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<shell::Answer> answers_;
};

class BoxResponder : public shell::Responder {
 public:
  explicit BoxResponder(std::shared_ptr<AnswerBox> box) : box_(std::move(box)) {}
  void answer(shell::Answer a) override { box_->put(std::move(a)); }

 private:
  std::shared_ptr<AnswerBox> box_;
};

// A fresh temporary folder, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Writes an executable script that appends its arguments (one line per call, tab-separated)
// to log, then runs body.
fs::path write_recorder(const fs::path& dir, const std::string& name, const fs::path& log,
                        const std::string& body = "");

// Reads a recorder's log lines.
std::vector<std::string> read_lines(const fs::path& file);

struct TestApp {
  TestApp();
  ~TestApp();

  // A call as the intake would hand it to the dispatcher.
  CommandCall call(const std::string& name, const std::string& json_args);
  CommandCall bytes_call(const std::string& name, const std::string& bytes);
  // An IPC request from window "main" at the remote origin with the right key.
  shell::IpcRequest request(const std::string& name, const std::string& json_args);

  TempDir home;  // the home folder, and HOME for the children
  TempDir bin;   // recording stand-ins
  shell::FakeShell shell;
  AppConfig config;
  HostValues values;  // what the app is handed; a test may change it before it makes its own
  std::string key = "0123456789abcdefghij";
  std::shared_ptr<AnswerBox> box = std::make_shared<AnswerBox>();
  std::unique_ptr<App> app;
};

}  // namespace talvenoro::testing
