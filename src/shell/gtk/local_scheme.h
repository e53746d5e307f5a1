#pragma once
// The program's own origin (talvenoro://localhost): the embedded assets, nothing else.
#include <webkit2/webkit2.h>

#include "shell/shell.h"

namespace talvenoro::shell::gtk {

class LocalScheme {
 public:
  explicit LocalScheme(const Assets& assets) : assets_(assets) {}

  // Answers one request from the embedded assets ("/" is "/index.html").
  void on_request(WebKitURISchemeRequest* request) const;

 private:
  const Assets& assets_;
};

}  // namespace talvenoro::shell::gtk
