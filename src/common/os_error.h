#pragma once
#include <string>

#include "common/result.h"

namespace talvenoro {

// "No such file or directory (os error 2)": the system's description and the number.
std::string os_error_text(int err);

// The same for the current errno, as an Error.
Error os_error(int err);
Error last_os_error();

}  // namespace talvenoro
