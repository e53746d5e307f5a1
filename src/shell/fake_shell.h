#pragma once
// A shell without a display, for tests: records what the program asks of it and runs the
// main-thread queue when the test says so.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace talvenoro::shell {

class FakeShell : public Shell {
 public:
  struct Eval {
    std::string webview;
    std::string script;
  };

  FakeShell();

  // -- Shell --
  void post_to_main(std::function<void()> fn) override;
  bool is_main_thread() const override;
  std::vector<WebViewInfo> webviews() const override;
  bool eval_script(const std::string& webview, const std::string& script) override;
  std::optional<std::string> document_url(const std::string& webview) const override;
  Status set_menu(const Menu& menu) override;
  Status create_window(WindowSpec spec) override;
  void show_file_panel(FilePanel panel, std::function<void(std::optional<std::string>)> done) override;
  void unminimize_and_focus(const std::string& window) override;
  void start_dragging(const std::string& window) override;
  void toggle_maximize(const std::string& window) override;
  void quit() override;
  int run(RunHandlers handlers) override;

  // -- for tests --
  // Runs every queued main-thread job (including ones queued meanwhile); returns how many.
  size_t run_pending();
  // Runs queued jobs until pred holds or the limit passes; true when it held.
  bool run_until(const std::function<bool()>& pred, int max_ms = 10000);
  // Adds a window with its web view of the same label, as create_window would.
  void add_window(const std::string& label);
  void close_window(const std::string& label);
  // The web view now shows a document at this address (a window starts with none, "";
  // create_window's starts with its spec's address).
  void show_document(const std::string& webview, std::string url);
  // The next file panels' answers, in order; a panel with no answer queued is cancelled.
  void queue_panel_answer(std::optional<std::string> path);
  // From now on a panel with no answer queued stays open until answer_open_panel.
  void hold_panels();
  // Answers the oldest panel still open (on the calling thread, as the loop would); false
  // when none is open.
  bool answer_open_panel(std::optional<std::string> path);
  size_t open_panels() const;
  // Makes set_menu or create_window fail with the text.
  void fail_menu(std::string text);
  void fail_window(std::string text);

  std::vector<Eval> evals() const;
  std::vector<FilePanel> panels() const;
  std::vector<std::string> window_commands() const;
  std::optional<Menu> menu() const;
  std::vector<WindowSpec>& windows() { return windows_; }

 private:
  std::thread::id main_;
  mutable std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  std::vector<WebViewInfo> views_;
  std::map<std::string, std::string> documents_;  // web view label → its document's address
  std::vector<Eval> evals_;
  std::vector<FilePanel> panels_;
  std::deque<std::optional<std::string>> panel_answers_;
  bool hold_panels_ = false;
  std::deque<std::function<void(std::optional<std::string>)>> open_panels_;
  std::vector<std::string> window_commands_;
  std::optional<Menu> menu_;
  std::vector<WindowSpec> windows_;
  std::optional<std::string> menu_error_, window_error_;
};

}  // namespace talvenoro::shell
