#pragma once
// A request to the private scheme as WebKitGTK delivers it, behind the intake's own interface.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "shell/gtk/ipc_channel.h"

namespace talvenoro::shell::gtk {

// Holds the request until it is replied to or dropped; lives and dies on the main thread.
// timed, when set, hears each answered call's times.
std::shared_ptr<SchemeRequest> wrap_scheme_request(WebKitURISchemeRequest* request,
                                                   const std::function<void(const CallTimes&)>* timed = nullptr);

}  // namespace talvenoro::shell::gtk
