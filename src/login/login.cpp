#include "login/login.h"

#include <future>
#include <memory>
#include <utility>

#include "host/app.h"
#include "host/command_args.h"
#include "host/browser.h"
#include "common/sockets.h"
#include "common/threads.h"
#include "common/url.h"

namespace talvenoro {
namespace {

struct AuthorizationPage {
  std::string_view host;
  std::string_view path;
};

// Sign in with Apple and Google OAuth 2.0, at their published endpoints.
bool is_authorization_page(const Settings& settings, const Url& url) {
  const AuthorizationPage pages[] = {
      {settings.apple_auth_host, "/auth/authorize"},
      {settings.google_auth_host, "/o/oauth2/v2/auth"},
  };
  if (url.scheme != "https" || url.opaque || url.host.empty()) return false;
  for (const auto& page : pages)
    if (url.host == page.host && url.path == page.path) return true;
  return false;
}

}  // namespace

Result<Json> login_listen(CommandCall& call) {
  App& app = *call.app;
  Login& login = app.state<Login>();

  auto listener = listen_loopback();
  if (!listener) return std::move(listener).take_error();
  if (Status nb = set_nonblocking(listener->get(), true); !nb) return std::move(nb).take_error();
  auto port = local_port(listener->get());
  if (!port) return std::move(port).take_error();

  // The thread is started first and told its number once it exists: raising the generation
  // before a start that then fails would retire the older listener with nothing in its place.
  auto number = std::make_shared<std::promise<uint64_t>>();
  login.listening.fetch_add(1, std::memory_order_acq_rel);
  Status started = spawn_thread(
      [&app, fd = std::make_shared<unique_fd>(std::move(*listener)), mine = number->get_future().share(),
       limits = login.limits] { login_callback_server(app, std::move(*fd), mine.get(), limits); },
      login.limits.thread_stack);
  if (!started) {
    login.listening.fetch_sub(1, std::memory_order_acq_rel);
    return std::move(started).take_error();
  }
  number->set_value(login.generation.fetch_add(1, std::memory_order_seq_cst) + 1);
  return Json(*port);
}

Result<Json> login_open(CommandCall& call) {
  auto text = command_arg<std::string>(call, "url");
  if (!text) return std::move(text).take_error();
  auto url = read_url(*text);
  if (!url) return std::move(url).take_error();
  if (!is_authorization_page(call.app->config().settings, *url)) return make_error("That is not a login page");
  open_in_browser(*call.app, url->text());
  return Json(nullptr);
}

}  // namespace talvenoro
