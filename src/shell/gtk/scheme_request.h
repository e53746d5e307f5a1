#pragma once
// A request to the private scheme as WebKitGTK delivers it, behind the intake's own interface.
#include <webkit2/webkit2.h>

#include <memory>

#include "shell/gtk/ipc_channel.h"

namespace talvenoro::shell::gtk {

// Holds the request until it is replied to or dropped; lives and dies on the main thread.
std::shared_ptr<SchemeRequest> wrap_scheme_request(WebKitURISchemeRequest* request);

}  // namespace talvenoro::shell::gtk
