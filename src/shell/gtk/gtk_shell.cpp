#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>

#include <csignal>

#include "shell/gtk/file_panel.h"

namespace talvenoro::shell::gtk {
namespace {

struct EditingRole {
  StandardRole role;
  const char* command;
};

constexpr EditingRole kEditing[] = {
    {StandardRole::Undo, WEBKIT_EDITING_COMMAND_UNDO}, {StandardRole::Redo, WEBKIT_EDITING_COMMAND_REDO},
    {StandardRole::Cut, WEBKIT_EDITING_COMMAND_CUT},   {StandardRole::Copy, WEBKIT_EDITING_COMMAND_COPY},
    {StandardRole::Paste, WEBKIT_EDITING_COMMAND_PASTE},
    {StandardRole::SelectAll, WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

}  // namespace

void GtkShell::post_to_main(std::function<void()> fn) { queue_.post(std::move(fn)); }

bool GtkShell::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

std::vector<WebViewInfo> GtkShell::webviews() const {
  std::lock_guard<std::mutex> hold(views_lock_);
  return views_;
}

BrowserWindow* GtkShell::find(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() || it->second->window() == nullptr ? nullptr : it->second.get();
}

BrowserWindow* GtkShell::find(WebKitWebView* view) const {
  if (view == nullptr) return nullptr;
  for (const auto& [label, w] : windows_)
    if (w->view() == view) return w.get();
  return nullptr;
}

bool GtkShell::scheme_closed(WebKitWebView* view) const {
  if (!hooks_.scheme_closed) return false;
  BrowserWindow* w = find(view);
  return w != nullptr && hooks_.scheme_closed(w->committed_url());
}

bool GtkShell::eval_script(const std::string& webview, const std::string& script) {
  BrowserWindow* w = find(webview);
  if (w == nullptr) return false;
  w->eval(script);
  return true;
}

std::optional<std::string> GtkShell::document_url(const std::string& webview) const {
  BrowserWindow* w = find(webview);
  if (w == nullptr) return std::nullopt;
  // The committed address: a page still loading has not replaced the document scripts run in.
  return w->committed_url();
}

Status GtkShell::set_menu(const Menu& menu) {
  // Windows made from now on carry it; the program sets it once, before its window.
  menu_ = menu;
  return ok_status();
}

Status GtkShell::create_window(WindowSpec spec) {
  if (windows_.count(spec.label)) return make_error("a window labelled " + spec.label + " already exists");
  const std::string label = spec.label;
  auto window = std::make_unique<BrowserWindow>(std::move(spec), context_, menu_, scripts_,
                                                static_cast<WindowEvents&>(*this));
  {
    std::lock_guard<std::mutex> hold(views_lock_);
    views_.push_back(WebViewInfo{label, label});
  }
  windows_.emplace(label, std::move(window));
  return ok_status();
}

void GtkShell::show_file_panel(FilePanel panel, std::function<void(std::optional<std::string>)> done) {
  BrowserWindow* parent = panel.parent ? find(*panel.parent) : nullptr;
  if (parent == nullptr)
    for (const auto& [label, w] : windows_)
      if (w->window() != nullptr) {
        parent = w.get();
        break;
      }
  show_file_chooser(parent ? parent->window() : nullptr, panel, std::move(done), hooks_.panel_answer);
}

void GtkShell::unminimize_and_focus(const std::string& window) {
  if (BrowserWindow* w = find(window)) w->unminimize_and_focus();
}

void GtkShell::start_dragging(const std::string& window) {
  if (BrowserWindow* w = find(window)) w->start_dragging();
}

void GtkShell::toggle_maximize(const std::string& window) {
  if (BrowserWindow* w = find(window)) w->toggle_maximize();
}

void GtkShell::quit() {
  if (quitting_) return;
  quitting_ = true;
  if (running_) gtk_main_quit();
}

gboolean GtkShell::on_signal(gpointer self) {
  static_cast<GtkShell*>(self)->quit();
  return G_SOURCE_CONTINUE;
}

gboolean GtkShell::on_reopen(gint, GIOCondition, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (shell->handlers_.on_reopen) shell->handlers_.on_reopen();
  return G_SOURCE_CONTINUE;
}

void GtkShell::run_setup() {
  Status s = handlers_.setup ? handlers_.setup() : ok_status();
  if (s) return;
  status_ = 1;
  handlers_.on_exit = nullptr;  // nothing ran yet that the exit routine would stop
  quit();
}

int GtkShell::run(RunHandlers handlers) {
  handlers_ = std::move(handlers);
  const guint term = g_unix_signal_add(SIGTERM, on_signal, this);
  const guint interrupt = g_unix_signal_add(SIGINT, on_signal, this);
  const guint reopen = handlers_.reopen_fd >= 0 && handlers_.on_reopen
                           ? g_unix_fd_add(handlers_.reopen_fd, G_IO_IN, on_reopen, this)
                           : 0;
  post_to_main([this] { run_setup(); });
  running_ = true;
  if (!quitting_) gtk_main();
  running_ = false;
  g_source_remove(term);
  g_source_remove(interrupt);
  if (reopen != 0) g_source_remove(reopen);
  if (handlers_.on_exit) handlers_.on_exit();
  // The shell's own clean-up: windows and their web views go before the context.
  windows_.clear();
  {
    std::lock_guard<std::mutex> hold(views_lock_);
    views_.clear();
  }
  return status_;
}

void GtkShell::window_message(WebKitWebView* view, const std::string& text) { ipc_->on_message(view, text); }

void GtkShell::window_destroyed(const std::string& label) {
  {
    std::lock_guard<std::mutex> hold(views_lock_);
    std::erase_if(views_, [&](const WebViewInfo& v) { return v.window_label == label; });
  }
  // The object goes once GTK has finished with the signal that told us.
  auto it = windows_.find(label);
  if (it != windows_.end()) {
    std::shared_ptr<BrowserWindow> gone(std::move(it->second));
    windows_.erase(it);
    post_to_main([gone] {});
  }
  if (label == "main" || windows_.empty()) quit();
}

void GtkShell::window_loaded(const std::string& label) {
  if (label == "main" && hooks_.main_window_loaded) hooks_.main_window_loaded(*this);
}

void GtkShell::menu_custom(const std::string& id) {
  if (handlers_.on_menu) handlers_.on_menu(id);
}

void GtkShell::menu_standard(StandardRole role, const std::string& window) {
  BrowserWindow* w = find(window);
  for (const auto& e : kEditing)
    if (e.role == role) {
      if (w) w->editing(e.command);
      return;
    }
  switch (role) {
    case StandardRole::About:
      gtk_show_about_dialog(w ? w->window() : nullptr, "program-name", setup_.product_name.c_str(), nullptr);
      return;
    case StandardRole::Quit:
      quit();
      return;
    case StandardRole::CloseWindow:
      if (w) w->close();
      return;
    case StandardRole::Hide:
    case StandardRole::Minimize:
      if (w) gtk_window_iconify(w->window());
      return;
    case StandardRole::Fullscreen:
      if (w) w->toggle_fullscreen();
      return;
    case StandardRole::Maximize:
      if (w) w->toggle_maximize();
      return;
    default:
      return;
  }
}

}  // namespace talvenoro::shell::gtk
