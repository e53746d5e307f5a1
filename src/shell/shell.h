#pragma once
// The web-view application shell as the program sees it: one interface, one backend per
// platform (src/shell/gtk), and a fake for tests (src/shell/fake_shell.h).
//
// Threads: post_to_main, is_main_thread and webviews may be called from any thread; every
// other member only on the main thread. Work from another thread reaches the main loop only
// through post_to_main.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/caller.h"
#include "common/folders.h"
#include "common/result.h"
#include "common/url.h"

namespace talvenoro::shell {

// ---- page calls -------------------------------------------------------------------------

// The arguments of one call: a JSON text, or raw bytes when the page sent a byte array.
struct Payload {
  bool is_bytes = false;
  std::string data;  // the JSON text, or the bytes
  // Over the intake's size limit, so never read (data is empty); refused after the access rules.
  bool too_large = false;
};

// One answer: on success a JSON value as text, on failure the error text.
struct Answer {
  bool ok = true;
  std::string json;   // success: the value as JSON text
  std::string error;  // failure: the plain text
};

// Delivers the answer of one call to the page; the backend may be called from any thread
// and moves the answer to the main thread itself.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void answer(Answer answer) = 0;
};

// One call as the backend's intake receives it, before any test.
struct IpcRequest {
  std::string command;
  Payload payload;
  std::string invoke_key;  // as presented by the page
  Caller caller;           // page address or origin, window and web-view labels
  std::unique_ptr<Responder> responder;
};

// ---- windows -------------------------------------------------------------------------------

struct WebViewInfo {
  std::string label;
  std::string window_label;
};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct DownloadRequested {
  std::string url;
  std::string proposed_path;  // the handler may replace it
};

struct DownloadFinished {
  std::string url;
  std::optional<std::string> path;
  bool success = false;
};

struct WindowSpec {
  std::string label;
  Url url;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool center = true;
  Rgba background;
  std::string user_agent;
  // Each navigation the web view is about to make; false cancels it.
  std::function<bool(const Url&)> on_navigation;
  // Download events, with the label of the web view that reported them.
  std::function<void(const std::string& webview, DownloadRequested&)> on_download_requested;
  std::function<void(const std::string& webview, const DownloadFinished&)> on_download_finished;
};

// ---- menu ------------------------------------------------------------------------------------

enum class StandardRole {
  About, Hide, HideOthers, ShowAll, Quit, CloseWindow,
  Undo, Redo, Cut, Copy, Paste, SelectAll,
  Fullscreen, Minimize, Maximize,
};

struct MenuItem {
  enum class Kind { Custom, Standard, Separator };
  Kind kind = Kind::Separator;
  std::string id;           // custom items
  std::string title;        // empty: the platform's title (standard items)
  std::string accelerator;  // custom items, "" for none ("CmdOrCtrl+Shift+N")
  StandardRole role = StandardRole::About;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

using Menu = std::vector<Submenu>;

// ---- file panels -----------------------------------------------------------------------------

struct FilePanel {
  enum class Kind { Open, Save };
  Kind kind = Kind::Save;
  std::string suggested_name;           // save panels
  std::vector<std::string> extensions;  // open panels: allowed extensions, without dots
  std::optional<std::string> parent;    // the window label to attach to, when there is one
  std::string filter_name;              // open panels: the filter's name ("Video"); empty: the list
};

// ---- the run ---------------------------------------------------------------------------------

struct RunHandlers {
  // Once, on the main thread, when the loop is ready; an error stops the program.
  std::function<Status()> setup;
  // Every call the page makes, on the main thread.
  std::function<void(IpcRequest)> on_invoke;
  // Every activation of a custom menu item.
  std::function<void(const std::string& id)> on_menu;
  // Once, when the loop is about to end (quit from the menu, last window closed, SIGTERM).
  std::function<void()> on_exit;
  // A descriptor that turns readable when the program is launched again; the loop calls
  // on_reopen, on the main thread, each time it is (on_reopen takes what made it readable).
  int reopen_fd = -1;
  std::function<void()> on_reopen;
};

// Files the shell serves at its own origin, by path ("/index.html").
using Assets = std::map<std::string, std::string, std::less<>>;

// The default window icon: width * height * 4 bytes of RGBA, borrowed.
struct Icon {
  const unsigned char* rgba = nullptr;
  unsigned width = 0, height = 0;
};

// What the backend needs at construction.
struct ShellSetup {
  std::string invoke_key;
  // The origins whose top documents get the invoke entry: those the access rules admit.
  std::vector<std::string> page_origins;
  std::string identifier;    // the program's identity
  Folders folders;           // where the web view keeps its storage
  std::string product_name;  // the about box
  Assets assets;
  Icon default_icon;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // -- any thread --
  // Queues fn to run on the main thread, in the order queued.
  virtual void post_to_main(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;
  // The live web views and their windows.
  virtual std::vector<WebViewInfo> webviews() const = 0;

  // -- main thread --
  // Hands the script to the web view; false when there is no such web view.
  virtual bool eval_script(const std::string& webview, const std::string& script) = 0;
  // The address of the document the web view's top frame shows now ("" before the first);
  // none when there is no such web view. While a new page is still loading, the old one's.
  virtual std::optional<std::string> document_url(const std::string& webview) const = 0;
  virtual Status set_menu(const Menu& menu) = 0;
  virtual Status create_window(WindowSpec spec) = 0;
  // Shows a panel without blocking; done runs on the main thread with the path or none.
  virtual void show_file_panel(FilePanel panel,
                               std::function<void(std::optional<std::string>)> done) = 0;
  virtual void unminimize_and_focus(const std::string& window) = 0;
  virtual void start_dragging(const std::string& window) = 0;
  virtual void toggle_maximize(const std::string& window) = 0;
  // Ends the run loop (the exit handler runs first).
  virtual void quit() = 0;

  // Runs the loop; returns the exit status when it ends.
  virtual int run(RunHandlers handlers) = 0;
};

}  // namespace talvenoro::shell
