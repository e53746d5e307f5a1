#pragma once
// The production shell: GTK 3 windows, each with one WebKitGTK web view, on one web context
// that carries the private IPC scheme, the local origin and the downloads.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/browser_window.h"
#include "shell/gtk/download_watch.h"
#include "shell/gtk/ipc_channel.h"
#include "shell/gtk/local_scheme.h"
#include "shell/gtk/main_queue.h"
#include "shell/gtk/test_hooks.h"
#include "shell/shell.h"

namespace talvenoro::shell::gtk {

// The backend's factory: opens the display and builds the shell, on the main thread.
Result<std::unique_ptr<Shell>> make_gtk_shell(const ShellSetup& setup);

class GtkShell : public Shell, private WindowEvents {
 public:
  // Call on the main thread after gtk_init.
  GtkShell(const ShellSetup& setup, ShellHooks hooks);
  ~GtkShell() override;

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

 private:
  void window_message(WebKitWebView* view, const std::string& text) override;
  void window_destroyed(const std::string& label) override;
  void window_loaded(const std::string& label) override;
  void menu_custom(const std::string& id) override;
  void menu_standard(StandardRole role, const std::string& window) override;

  BrowserWindow* find(const std::string& label) const;
  BrowserWindow* find(WebKitWebView* view) const;
  // A test hook has closed the private scheme to the view's top document.
  bool scheme_closed(WebKitWebView* view) const;
  void run_setup();
  static gboolean on_signal(gpointer self);
  static gboolean on_reopen(gint fd, GIOCondition condition, gpointer self);

  const ShellSetup setup_;
  const ShellHooks hooks_;
  const std::thread::id main_thread_;
  MainQueue queue_;
  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<LocalScheme> local_;
  std::unique_ptr<IpcChannel> ipc_;
  std::unique_ptr<DownloadWatch> downloads_;
  PageScripts scripts_;
  Menu menu_;
  std::map<std::string, std::unique_ptr<BrowserWindow>> windows_;
  mutable std::mutex views_lock_;
  std::vector<WebViewInfo> views_;  // what webviews() reports, for any thread
  RunHandlers handlers_;
  bool running_ = false;
  bool quitting_ = false;
  int status_ = 0;
};

}  // namespace talvenoro::shell::gtk
