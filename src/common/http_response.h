#pragma once
// Writing one HTTP/1.1 response, for the loopback servers (the assistant server, the sign-in
// listener): status line, header lines, empty line and body as one buffer.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace talvenoro {

inline constexpr std::string_view kContentLength = "Content-Length";

struct HttpHeader {
  std::string_view name;
  std::string value;
};

// "HTTP/1.1 " + status, then each header as "name: value" in the order given, then the body.
// A Content-Length header is written where the list has it, with the body's size as its value
// whatever value it was given, so the length always matches.
std::string http_response_text(std::string_view status, const std::vector<HttpHeader>& headers,
                               std::string_view body);

// The same response sent in one write: separate small writes would meet Nagle's algorithm
// and the client's delayed acknowledgement.
Status send_http_response(int fd, std::string_view status, const std::vector<HttpHeader>& headers,
                          std::string_view body);

}  // namespace talvenoro
