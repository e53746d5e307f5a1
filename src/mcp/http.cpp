#include "mcp/http.h"

#include <string>

#include "common/hex.h"
#include "common/http_response.h"
#include "common/utf8.h"

namespace talvenoro {
namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_ascii(c);
  return out;
}

bool equals_lowered(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

}  // namespace

std::optional<HttpRequest> read_request_head(BufferedReader& reader) {
  HttpRequest request;
  size_t budget = kMaxHeaderBytes;
  while (true) {
    auto line = read_text_line(reader, budget);
    if (!line || line->empty()) return std::nullopt;
    std::string_view trimmed = strip_white_space_end(*line);
    if (trimmed.empty()) break;
    request.lines.emplace_back(trimmed);
  }
  if (request.lines.empty()) return std::nullopt;
  split_request_line(request);
  return request;
}

void split_request_line(HttpRequest& request) {
  std::string_view line = request.lines.at(0);
  size_t first = line.find(' ');
  if (first == std::string_view::npos) {
    request.method = line;
    request.target = "/";
  } else {
    request.method = line.substr(0, first);
    std::string_view rest = line.substr(first + 1);
    request.target = rest.substr(0, rest.find(' '));
  }
  request.path = request.target.substr(0, request.target.find('?'));
}

std::string header_value(const std::vector<std::string>& lines, std::string_view name) {
  for (size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (equals_lowered(strip_white_space(line.substr(0, colon)), name))
      return std::string(strip_white_space(line.substr(colon + 1)));
  }
  return "";
}

bool is_loopback_host(std::string_view text) {
  std::string_view host;
  if (!text.empty() && text[0] == '[') {
    host = text.substr(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = text.substr(0, text.find(':'));
  }
  for (std::string_view allowed : {"localhost", "127.0.0.1", "::1"})
    if (equals_lowered(host, allowed)) return true;
  return false;
}

bool is_loopback_origin(std::string_view text) {
  for (std::string_view scheme : {"http://", "https://"})
    if (text.substr(0, scheme.size()) == scheme) return is_loopback_host(text.substr(scheme.size()));
  return false;
}

bool is_100_continue(std::string_view text) { return text.size() == 12 && equals_lowered(text, "100-continue"); }

std::optional<uint64_t> parse_unsigned(std::string_view text, int base) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const int d = hex_digit_value(c);
    if (d < 0 || d >= base) return std::nullopt;
    if (value > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return value;
}

HttpBody read_chunked_body(BufferedReader& reader) {
  HttpBody body;
  uint64_t total = 0;
  while (true) {
    size_t budget = kMaxChunkLineBytes;
    auto line = read_text_line(reader, budget);
    if (!line) return {HttpBody::Kind::Failed, {}};
    std::string_view size_text = *line;
    size_text = strip_white_space(size_text.substr(0, size_text.find(';')));
    auto size = parse_unsigned(size_text, 16);
    if (!size) return {HttpBody::Kind::Failed, {}};
    if (*size == 0) return body;  // trailers and the final empty line are left unread
    if (*size > kMaxBodyBytes - total) return {HttpBody::Kind::TooLarge, {}};
    auto bytes = reader.read_bytes(static_cast<size_t>(*size));
    if (!bytes || bytes->size() != *size) return {HttpBody::Kind::Failed, {}};
    body.bytes += *bytes;
    auto line_end = reader.read_bytes(2);
    if (!line_end || line_end->size() != 2) return {HttpBody::Kind::Failed, {}};
    total += *size;
  }
}

HttpBody read_request_body(BufferedReader& reader, const std::vector<std::string>& lines) {
  if (lowered(header_value(lines, "transfer-encoding")).find("chunked") != std::string::npos)
    return read_chunked_body(reader);
  auto length = parse_unsigned(header_value(lines, "content-length"), 10);
  if (!length || *length == 0) return {};
  if (*length > kMaxBodyBytes) return {HttpBody::Kind::TooLarge, {}};
  auto bytes = reader.read_bytes(static_cast<size_t>(*length));
  if (!bytes || bytes->size() != *length) return {HttpBody::Kind::Failed, {}};
  return {HttpBody::Kind::Read, std::move(*bytes)};
}

Status write_http_response(int fd, std::string_view status, std::string_view content_type,
                           std::string_view body, std::string_view origin) {
  std::vector<HttpHeader> headers = {{"Connection", "close"}, {kContentLength, ""}};
  if (!body.empty()) headers.push_back({"Content-Type", std::string(content_type)});
  if (status.substr(0, 3) == "405" || status.substr(0, 3) == "204") headers.push_back({"Allow", "POST, OPTIONS"});
  if (!origin.empty()) {
    headers.push_back({"Access-Control-Allow-Origin", std::string(origin)});
    headers.push_back({"Vary", "Origin"});
    headers.push_back({"Access-Control-Allow-Methods", "POST, OPTIONS"});
    headers.push_back(
        {"Access-Control-Allow-Headers", "content-type, authorization, mcp-session-id, mcp-protocol-version"});
  }
  return send_http_response(fd, status, headers, body);
}

}  // namespace talvenoro
