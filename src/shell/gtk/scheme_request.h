#pragma once
// A request to the private scheme as WebKitGTK delivers it, behind the intake's own interface.
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>

#include "shell/gtk/ipc_channel.h"
#include "shell/gtk/test_hooks.h"

namespace talvenoro::shell::gtk {

// Holds the request until it is replied to or dropped; lives and dies on the main thread.
// Reads the whole stream (which it takes) on a worker of GLib's pool, into storage sized once
// from the claimed length when there is one, and calls done on the thread that called this
// (its main context's). Over limit: TooLarge, read no further; a failed read: Failed. The
// claim only sizes the storage (the page makes it): a wrong one costs a regrowth, no more.
void read_stream_body(GInputStream* stream, std::optional<size_t> claimed, size_t limit,
                      std::function<void(BodyRead)> done);

// timed, when set, hears each answered call's times.
std::shared_ptr<SchemeRequest> wrap_scheme_request(WebKitURISchemeRequest* request,
                                                   const std::function<void(const CallTimes&)>* timed = nullptr);

}  // namespace talvenoro::shell::gtk
