#include "common/os_error.h"

#include <cerrno>
#include <cstring>

namespace talvenoro {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

Error os_error(int err) { return Error{os_error_text(err)}; }

Error last_os_error() { return os_error(errno); }

}  // namespace talvenoro
