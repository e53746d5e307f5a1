#include "shell/gtk/gtk_shell.h"

#include <glib-unix.h>

#include <csignal>

#include "common/folders.h"
#include "shell/gtk/file_panel.h"
#include "shell/gtk/page_script.h"
#include "shell/gtk/scheme_request.h"

namespace talvenoro::shell::gtk {
namespace {

// The default theme draws dark text on a dark bar; these keep the menus readable.
constexpr const char* kMenuCss = R"CSS(
window.talvenoro-window.solid-csd { border: 1px solid #1d2029; box-shadow: inset 0 0 0 4px #07080c; }
window.talvenoro-window.solid-csd decoration { border: none; box-shadow: none; background: #07080c; }
headerbar.talvenoro-bar { min-height: 0; padding: 0 6px; color: #d4d4da; }
headerbar.talvenoro-bar button.titlebutton { color: #b8b8c2; background: none; border: none; box-shadow: none; }
headerbar.talvenoro-bar button.titlebutton:hover { background-color: #1d2029; }
menubar { background: transparent; border: none; box-shadow: none; color: #d4d4da; padding: 0; }
menubar > menuitem { color: #d4d4da; padding: 4px 10px; }
menubar > menuitem:hover { background-color: #1d2029; color: #ffffff; }
menu, .menu { background-color: #12141b; color: #d4d4da; border: 1px solid #2a2d3a; padding: 4px 0; }
menu menuitem { color: #d4d4da; padding: 4px 14px; }
menu menuitem:hover { background-color: #2a2e3d; color: #ffffff; }
menu menuitem accelerator { color: #80838f; }
menu separator { background-color: #2a2d3a; margin: 4px 0; }
)CSS";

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

void install_menu_theme() {
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kMenuCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void install_default_icon(const Icon& icon) {
  if (icon.rgba == nullptr || icon.width == 0 || icon.height == 0) return;
  GBytes* bytes = g_bytes_new(icon.rgba, static_cast<gsize>(icon.width) * icon.height * 4);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

// WebKit keeps its storage under the program's own folders, never in one named after the
// executable; without a home it keeps nothing at all.
WebKitWebsiteDataManager* data_manager(const Folders& folders) {
  auto data = folders.app_data();
  auto cache = folders.app_cache();
  if (!data || !cache) return webkit_website_data_manager_new_ephemeral();
  const std::string data_dir = (*data / "webkit").string(), cache_dir = (*cache / "webkit").string();
  return webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                         cache_dir.c_str(), nullptr);
}

}  // namespace

GtkShell::GtkShell(const ShellSetup& setup, ShellHooks hooks)
    : setup_(setup), hooks_(std::move(hooks)), main_thread_(std::this_thread::get_id()) {
  install_menu_theme();
  install_default_icon(setup_.default_icon);
  scripts_.entry = page_script(setup_.page_origins, setup_.invoke_key, hooks_.expose_invoke_key);
  scripts_.bridge = bridge_script(setup_.page_origins, setup_.invoke_key);
  scripts_.patterns = script_patterns(setup_.page_origins);

  WebKitWebsiteDataManager* manager = data_manager(setup_.folders);
  context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);

  local_ = std::make_unique<LocalScheme>(setup_.assets);
  IpcHost host;
  host.post = [this](std::function<void()> fn) { post_to_main(std::move(fn)); };
  host.facts = [this](ViewHandle view) -> std::optional<ViewFacts> {
    BrowserWindow* w = find(static_cast<WebKitWebView*>(const_cast<void*>(view)));
    if (w == nullptr) return std::nullopt;
    return ViewFacts{w->label(), w->label(), w->committed_url()};
  };
  host.eval = [this](const std::string& webview, const std::string& script) {
    if (BrowserWindow* w = find(webview)) w->eval_in_bridge(script);
  };
  host.deliver = [this](IpcRequest request) {
    if (handlers_.on_invoke) handlers_.on_invoke(std::move(request));
  };
  ipc_ = std::make_unique<IpcChannel>(std::move(host), setup_.invoke_key);

  webkit_web_context_register_uri_scheme(
      context_, std::string(kIpcScheme).c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(r);
        auto request = wrap_scheme_request(r, &shell->hooks_.call_timed);
        if (shell->scheme_closed(view)) return request->drop();
        shell->ipc_->on_scheme_request(view, std::move(request));
      },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      context_, std::string(kLocalScheme).c_str(),
      [](WebKitURISchemeRequest* r, gpointer self) { static_cast<GtkShell*>(self)->local_->on_request(r); }, this,
      nullptr);
  // Without "secure" an https page's call would be blocked as mixed content; without
  // "CORS enabled" fetch refuses the scheme outright.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  for (std::string_view scheme : {kIpcScheme, kLocalScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
  }

  downloads_ = std::make_unique<DownloadWatch>(context_, [this](WebKitWebView* view) -> const WindowSpec* {
    BrowserWindow* w = find(view);
    return w ? &w->spec() : nullptr;
  });
}

GtkShell::~GtkShell() {
  windows_.clear();
  g_signal_handlers_disconnect_by_data(context_, downloads_.get());
  g_object_unref(context_);
}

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

Result<std::unique_ptr<Shell>> make_gtk_shell_with_hooks(const ShellSetup& setup, ShellHooks hooks) {
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(setup, std::move(hooks)));
}

Result<std::unique_ptr<Shell>> make_gtk_shell(const ShellSetup& setup) { return make_gtk_shell_with_hooks(setup, {}); }

}  // namespace talvenoro::shell::gtk
