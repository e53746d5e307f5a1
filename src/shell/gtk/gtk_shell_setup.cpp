#include "shell/gtk/gtk_shell.h"

#include "common/folders.h"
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
  host.settle = [this](const std::string& webview, Settlement s) {
    if (BrowserWindow* w = find(webview)) w->settle_in_bridge(s.ok_id, s.error_id, s.success, std::move(s.text));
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

Result<std::unique_ptr<Shell>> make_gtk_shell_with_hooks(const ShellSetup& setup, ShellHooks hooks) {
  if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
  return std::unique_ptr<Shell>(std::make_unique<GtkShell>(setup, std::move(hooks)));
}

Result<std::unique_ptr<Shell>> make_gtk_shell(const ShellSetup& setup) { return make_gtk_shell_with_hooks(setup, {}); }

}  // namespace talvenoro::shell::gtk
