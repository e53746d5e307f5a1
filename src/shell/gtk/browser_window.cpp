#include "shell/gtk/browser_window.h"

#include <libsoup/soup.h>

#include <cstdio>

#include "common/json_plain_ascii.h"
#include "common/url.h"
#include "shell/gtk/load_failure.h"
#include "shell/gtk/menu_bar.h"
#include "shell/gtk/page_script.h"

namespace talvenoro::shell::gtk {
namespace {

// Paints one widget (not its children) in the window's background colour.
void tint(GtkWidget* widget, const Rgba& c, const char* node) {
  char css[160];
  std::snprintf(css, sizeof css, "%s { background: #%02x%02x%02x; border: none; box-shadow: none; }", node,
                c.r, c.g, c.b);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

GdkRGBA to_gdk(const Rgba& c) { return GdkRGBA{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0}; }

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (headers == nullptr) return false;
  char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  const bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

}  // namespace

BrowserWindow::BrowserWindow(WindowSpec spec, WebKitWebContext* context, const Menu& menu,
                             const PageScripts& scripts, WindowEvents& events)
    : spec_(std::move(spec)), events_(events) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  tint(GTK_WIDGET(window_), spec_.background, "window");
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window_)), "talvenoro-window");

  // The closest GTK has to a hidden, transparent title bar: a dark header that draws no
  // title and carries the menu beside the window buttons.
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window_, accel);
  GtkWidget* header = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
  gtk_style_context_add_class(gtk_widget_get_style_context(header), "talvenoro-bar");
  tint(header, spec_.background, "headerbar");
  MenuActions actions{[this](const std::string& id) { events_.menu_custom(id); },
                      [this](StandardRole role) { events_.menu_standard(role, spec_.label); }};
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), build_menu_bar(menu, accel, std::move(actions)));
  g_object_unref(accel);
  gtk_window_set_titlebar(window_, header);
  // After the title bar: a header bar hands its own (empty) title to the window.
  gtk_window_set_title(window_, spec_.title.c_str());

  content_ = webkit_user_content_manager_new();
  // Top frame only, and only documents at the admitted hosts (the scripts test the port).
  // The message channel lives in the bridge world alone: no page script and no frame posts on it.
  std::vector<const char*> allow;
  for (const auto& p : scripts.patterns) allow.push_back(p.c_str());
  allow.push_back(nullptr);
  WebKitUserScript* entry = webkit_user_script_new(scripts.entry.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  WebKitUserScript* bridge = webkit_user_script_new_for_world(
      scripts.bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      std::string(kBridgeWorld).c_str(), allow.data(), nullptr);
  webkit_user_content_manager_add_script(content_, bridge);
  webkit_user_content_manager_add_script(content_, entry);
  webkit_user_script_unref(bridge);
  webkit_user_script_unref(entry);
  g_signal_connect(content_, ("script-message-received::" + std::string(kMessageChannel)).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_in_world(
      content_, std::string(kMessageChannel).c_str(), std::string(kBridgeWorld).c_str());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, spec_.user_agent.c_str());
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_, "settings", settings, nullptr));
  g_object_unref(settings);
  GdkRGBA background = to_gdk(spec_.background);
  webkit_web_view_set_background_color(view_, &background);
  // The content area, not the frame, keeps the minimum size.
  gtk_widget_set_size_request(GTK_WIDGET(view_), spec_.min_width, spec_.min_height);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  watch_load_failures(view_, spec_.background);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

  int header_height = 0;
  gtk_widget_get_preferred_height(header, nullptr, &header_height);
  gtk_window_set_default_size(window_, spec_.width, spec_.height + header_height);
  if (spec_.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

  webkit_web_view_load_uri(view_, spec_.url.text().c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

BrowserWindow::~BrowserWindow() {
  if (window_ != nullptr) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
  g_signal_handlers_disconnect_by_data(content_, this);
  g_object_unref(content_);
}

void BrowserWindow::forget_widgets() {
  window_ = nullptr;
  view_ = nullptr;
}

std::string BrowserWindow::top_url() const {
  const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
  return uri ? uri : "";
}

void BrowserWindow::eval(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

void BrowserWindow::eval_in_bridge(const std::string& script) {
  if (view_ == nullptr) return;
  const std::string world(kBridgeWorld);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), world.c_str(),
                                      nullptr, nullptr, nullptr, nullptr);
}

void BrowserWindow::settle_in_bridge(uint64_t ok_id, uint64_t error_id, bool success, std::string text) {
  if (view_ == nullptr) return;
  // A JSON string of printable ASCII with nothing escaped (a read's answer: megabytes of
  // base64) goes as its value: the closing quote becomes the NUL the value ends with, and the
  // page has no text to read.
  const bool as_value = text.size() >= 2 && text.front() == '"' && text.back() == '"' &&
                        is_plain_ascii(std::string_view(text).substr(1, text.size() - 2));
  if (as_value) {
    text.back() = '\0';
  } else {
    // A GVariant string is UTF-8 without NULs; any other text goes as a literal, escaped.
    unsigned high = 0, nul = 0;
    for (char c : text) {
      const auto u = static_cast<unsigned char>(c);
      high |= u & 0x80u;
      nul |= static_cast<unsigned>(u == 0);
    }
    if (nul != 0 || (high != 0 && !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)))
      return eval_in_bridge(settle_script(ok_id, error_id, success, text));
  }
  // The value shares the text's storage (with its closing NUL) rather than copying megabytes.
  auto* kept = new std::string(std::move(text));
  const size_t skip = as_value ? 1 : 0;
  GVariant* value = g_variant_new_from_data(G_VARIANT_TYPE_STRING, kept->c_str() + skip,
                                            kept->size() + (as_value ? 0 : 1) - skip, TRUE,
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, kept);
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "text", value);
  const std::string body = settle_function(ok_id, error_id, success, as_value), world(kBridgeWorld);
  webkit_web_view_call_async_javascript_function(view_, body.c_str(), static_cast<gssize>(body.size()),
                                                 g_variant_dict_end(&args), world.c_str(), nullptr, nullptr, nullptr,
                                                 nullptr);
}

void BrowserWindow::start_dragging() {
  // Only while the press that asked for it is still held; otherwise the window would stick
  // to the pointer after the button is up.
  if (window_ == nullptr || !pressed_) return;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), static_cast<gint>(press_x_),
                             static_cast<gint>(press_y_), press_time_);
  pressed_ = false;
}

void BrowserWindow::toggle_maximize() {
  if (window_ == nullptr) return;
  if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
  else gtk_window_maximize(window_);
}

void BrowserWindow::toggle_fullscreen() {
  if (window_ == nullptr) return;
  if (fullscreen_) gtk_window_unfullscreen(window_);
  else gtk_window_fullscreen(window_);
}

void BrowserWindow::unminimize_and_focus() {
  if (window_ == nullptr) return;
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void BrowserWindow::editing(const char* command) {
  if (view_ != nullptr) webkit_web_view_execute_editing_command(view_, command);
}

void BrowserWindow::close() {
  if (window_ != nullptr) gtk_window_close(window_);
}

bool BrowserWindow::allowed(const char* uri) const {
  if (uri == nullptr || !spec_.on_navigation) return true;
  auto url = parse_url(uri);
  if (!url) return true;  // the web view refuses what it cannot read itself
  return spec_.on_navigation(*url);
}

gboolean BrowserWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                         WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<BrowserWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (self->allowed(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!is_attachment(webkit_response_policy_decision_get_response(r)) &&
        webkit_response_policy_decision_is_mime_type_supported(r))
      return FALSE;
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* BrowserWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // The program has one window: a new one is never made. The rule still sees the address,
  // so the design service's sign-in page goes to the browser from window.open too.
  auto* self = static_cast<BrowserWindow*>(data);
  (void)self->allowed(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
  return nullptr;
}

gboolean BrowserWindow::on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<BrowserWindow*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
  if (event->type == GDK_BUTTON_PRESS) {
    self->pressed_ = true;
    self->press_button_ = event->button;
    self->press_x_ = event->x_root;
    self->press_y_ = event->y_root;
    self->press_time_ = event->time;
  } else if (event->type == GDK_BUTTON_RELEASE) {
    self->pressed_ = false;
  }
  return FALSE;
}

gboolean BrowserWindow::on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<BrowserWindow*>(data);
  // Esc leaves full screen; otherwise (and outside full screen) it is the page's key.
  if (event->keyval != GDK_KEY_Escape || !self->fullscreen_ || self->window_ == nullptr) return FALSE;
  gtk_window_unfullscreen(self->window_);
  return TRUE;
}

gboolean BrowserWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<BrowserWindow*>(data)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void BrowserWindow::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* self = static_cast<BrowserWindow*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (self->view_ == nullptr || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message(text ? text : "");
  g_free(text);
  self->events_.window_message(self->view_, message);
}

void BrowserWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<BrowserWindow*>(data);
  // From here on the calls come from the new document; until here, from the old one.
  if (event == WEBKIT_LOAD_COMMITTED) self->committed_url_ = self->top_url();
  if (event == WEBKIT_LOAD_FINISHED) self->events_.window_loaded(self->spec_.label);
}

void BrowserWindow::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<BrowserWindow*>(data);
  self->forget_widgets();
  self->events_.window_destroyed(self->spec_.label);
}

}  // namespace talvenoro::shell::gtk
