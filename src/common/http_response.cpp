#include "common/http_response.h"

#include "common/sockets.h"

namespace talvenoro {

std::string http_response_text(std::string_view status, const std::vector<HttpHeader>& headers,
                               std::string_view body) {
  std::string out = "HTTP/1.1 " + std::string(status) + "\r\n";
  for (const HttpHeader& h : headers) {
    out.append(h.name);
    out += ": ";
    out += h.name == kContentLength ? std::to_string(body.size()) : h.value;
    out += "\r\n";
  }
  out += "\r\n";
  out.append(body);
  return out;
}

Status send_http_response(int fd, std::string_view status, const std::vector<HttpHeader>& headers,
                          std::string_view body) {
  return send_all(fd, http_response_text(status, headers, body));
}

}  // namespace talvenoro
