#pragma once
// Signing in through the system browser: a one-shot loopback callback and the opener of the
// two accepted authorization pages.
#include <cstdint>
#include <string>
#include <string_view>

#include "host/dispatcher.h"
#include "common/json_text.h"
#include "common/result.h"
#include "common/unique_fd.h"
#include "login/login_state.h"

namespace talvenoro {

class App;

// No arguments → the port (on 127.0.0.1) of a new callback listener; older ones give way.
Result<Json> login_listen(CommandCall& call);

// "url" → null once one of the accepted authorization pages is handed to the browser.
Result<Json> login_open(CommandCall& call);

// The listener thread's body: serves the non-blocking listener until one valid callback
// reaches the page, a newer listener exists, or its lifetime ends. Owns and closes the listener;
// the starter counts it in Login.listening, which it lowers on its way out.
void login_callback_server(App& app, unique_fd listener, uint64_t generation, LoginLimits limits);

// The browser's whole reply for a request line: a valid callback's page, or the 404 page
// (empty payload). The payload is the compact JSON for the page hook.
struct CallbackReply {
  std::string payload;  // empty: not a callback
  std::string response;
};
CallbackReply answer_callback(std::string_view request_line);

}  // namespace talvenoro
