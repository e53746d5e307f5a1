#include "shell/fake_shell.h"

#include <algorithm>
#include <chrono>

namespace talvenoro::shell {

FakeShell::FakeShell() : main_(std::this_thread::get_id()) {}

void FakeShell::post_to_main(std::function<void()> fn) {
  std::lock_guard hold(lock_);
  queue_.push_back(std::move(fn));
}

bool FakeShell::is_main_thread() const { return std::this_thread::get_id() == main_; }

std::vector<WebViewInfo> FakeShell::webviews() const {
  std::lock_guard hold(lock_);
  return views_;
}

bool FakeShell::eval_script(const std::string& webview, const std::string& script) {
  std::lock_guard hold(lock_);
  bool found = std::any_of(views_.begin(), views_.end(), [&](auto& v) { return v.label == webview; });
  if (found) evals_.push_back({webview, script});
  return found;
}

std::optional<std::string> FakeShell::document_url(const std::string& webview) const {
  std::lock_guard hold(lock_);
  if (std::none_of(views_.begin(), views_.end(), [&](auto& v) { return v.label == webview; })) return std::nullopt;
  auto found = documents_.find(webview);
  return found == documents_.end() ? std::string() : found->second;
}

Status FakeShell::set_menu(const Menu& menu) {
  if (menu_error_) return make_error(*menu_error_);
  menu_ = menu;
  return ok_status();
}

Status FakeShell::create_window(WindowSpec spec) {
  if (window_error_) return make_error(*window_error_);
  add_window(spec.label);
  show_document(spec.label, spec.url.text());
  windows_.push_back(std::move(spec));
  return ok_status();
}

void FakeShell::show_file_panel(FilePanel panel, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  {
    std::lock_guard hold(lock_);
    panels_.push_back(std::move(panel));
    if (!panel_answers_.empty()) {
      answer = panel_answers_.front();
      panel_answers_.pop_front();
    } else if (hold_panels_) {
      open_panels_.push_back(std::move(done));
      return;
    }
  }
  // The user answers later, as a real panel would.
  post_to_main([done = std::move(done), answer] { done(answer); });
}

void FakeShell::unminimize_and_focus(const std::string& window) {
  std::lock_guard hold(lock_);
  window_commands_.push_back("focus " + window);
}

void FakeShell::start_dragging(const std::string& window) {
  std::lock_guard hold(lock_);
  window_commands_.push_back("start_dragging " + window);
}

void FakeShell::toggle_maximize(const std::string& window) {
  std::lock_guard hold(lock_);
  window_commands_.push_back("toggle_maximize " + window);
}

void FakeShell::quit() {}

int FakeShell::run(RunHandlers handlers) {
  if (handlers.setup && !handlers.setup()) return 1;
  run_pending();
  if (handlers.on_exit) handlers.on_exit();
  return 0;
}

size_t FakeShell::run_pending() {
  size_t count = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard hold(lock_);
      if (queue_.empty()) return count;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    job();
    ++count;
  }
}

bool FakeShell::run_until(const std::function<bool()>& pred, int max_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (run_pending() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void FakeShell::add_window(const std::string& label) {
  std::lock_guard hold(lock_);
  views_.push_back({label, label});
}

void FakeShell::close_window(const std::string& label) {
  std::lock_guard hold(lock_);
  std::erase_if(views_, [&](auto& v) { return v.window_label == label; });
  documents_.erase(label);
}

void FakeShell::show_document(const std::string& webview, std::string url) {
  std::lock_guard hold(lock_);
  documents_[webview] = std::move(url);
}

void FakeShell::hold_panels() {
  std::lock_guard hold(lock_);
  hold_panels_ = true;
}

bool FakeShell::answer_open_panel(std::optional<std::string> path) {
  std::function<void(std::optional<std::string>)> done;
  {
    std::lock_guard hold(lock_);
    if (open_panels_.empty()) return false;
    done = std::move(open_panels_.front());
    open_panels_.pop_front();
  }
  done(std::move(path));
  return true;
}

size_t FakeShell::open_panels() const {
  std::lock_guard hold(lock_);
  return open_panels_.size();
}

void FakeShell::queue_panel_answer(std::optional<std::string> path) {
  std::lock_guard hold(lock_);
  panel_answers_.push_back(std::move(path));
}

void FakeShell::fail_menu(std::string text) { menu_error_ = std::move(text); }
void FakeShell::fail_window(std::string text) { window_error_ = std::move(text); }

std::vector<FakeShell::Eval> FakeShell::evals() const {
  std::lock_guard hold(lock_);
  return evals_;
}

std::vector<FilePanel> FakeShell::panels() const {
  std::lock_guard hold(lock_);
  return panels_;
}

std::vector<std::string> FakeShell::window_commands() const {
  std::lock_guard hold(lock_);
  return window_commands_;
}

std::optional<Menu> FakeShell::menu() const { return menu_; }

}  // namespace talvenoro::shell
