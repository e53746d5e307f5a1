#pragma once
// One native window with its one web view: the dark frame, the menu bar, the page script,
// the navigation and response policy, and the pointer state for window drags.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace talvenoro::shell::gtk {

// What a window reports to the shell that owns it (main thread).
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  virtual void window_message(WebKitWebView* view, const std::string& text) = 0;
  virtual void window_destroyed(const std::string& label) = 0;
  virtual void window_loaded(const std::string& label) = 0;
  virtual void menu_custom(const std::string& id) = 0;
  virtual void menu_standard(StandardRole role, const std::string& window) = 0;
};

// The two user scripts every window's top frame gets, and where.
struct PageScripts {
  std::string entry;   // the page's own world
  std::string bridge;  // the bridge world
  std::vector<std::string> patterns;  // the documents that get them (WebKit's allow-list)
};

class BrowserWindow {
 public:
  // Builds and shows the window; the page starts loading at once.
  BrowserWindow(WindowSpec spec, WebKitWebContext* context, const Menu& menu, const PageScripts& scripts,
                WindowEvents& events);
  ~BrowserWindow();
  BrowserWindow(const BrowserWindow&) = delete;
  BrowserWindow& operator=(const BrowserWindow&) = delete;

  const std::string& label() const { return spec_.label; }
  const WindowSpec& spec() const { return spec_; }
  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  // The address the top frame shows now.
  std::string top_url() const;
  // The address of the document last committed in the top frame ("" before the first).
  const std::string& committed_url() const { return committed_url_; }

  void eval(const std::string& script);
  // Evaluates in the bridge world of the top document, where the page cannot listen.
  void eval_in_bridge(const std::string& script);
  // Calls the bridge world's settle function with the answer text as a value: a large answer
  // then needs no literal to escape and no script text to parse.
  void settle_in_bridge(uint64_t ok_id, uint64_t error_id, bool success, std::string text);
  void start_dragging();
  void toggle_maximize();
  void toggle_fullscreen();
  void unminimize_and_focus();
  void editing(const char* command);
  // Closes the window as its close button would; the shell hears window_destroyed.
  void close();
  // Called by the shell when GTK has destroyed the widgets, before the object goes.
  void forget_widgets();

 private:
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
  static gboolean on_button(GtkWidget*, GdkEventButton*, gpointer);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  static gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
  static void on_destroy(GtkWidget*, gpointer);
  bool allowed(const char* uri) const;

  WindowSpec spec_;
  WindowEvents& events_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  // The last left-button press in the web view, for a move drag the page asks for.
  guint press_button_ = 0;
  double press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
  bool pressed_ = false;
  bool fullscreen_ = false;
  std::string committed_url_;
};

}  // namespace talvenoro::shell::gtk
