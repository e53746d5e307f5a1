#pragma once
// The assistant server's HTTP/1.1 on a blocking socket: reading one request (header block and
// body) under fixed limits, the loopback rules, and writing one response.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/sockets.h"

namespace talvenoro {

inline constexpr size_t kReadBufferBytes = 8192;
inline constexpr size_t kMaxHeaderBytes = 65536;     // request line, header lines, empty line
inline constexpr size_t kMaxChunkLineBytes = 1024;   // one chunk-size line, line end included
inline constexpr uint64_t kMaxBodyBytes = 4194304;   // Content-Length or the sum of chunks

struct HttpRequest {
  std::vector<std::string> lines;  // request line first; each without its end and trailing space
  std::string method, target, path;
};

// The header block; none when the connection is to be closed unanswered (a read failure or
// time-out, the end of the stream, bytes that are not UTF-8, a block over the budget, or a
// blank first line).
std::optional<HttpRequest> read_request_head(BufferedReader& reader);

// Method, target and path of a request line.
void split_request_line(HttpRequest& request);

// The first header line of that name (compared with A to Z lowered), its value trimmed;
// empty when absent.
std::string header_value(const std::vector<std::string>& lines, std::string_view name);

bool is_loopback_host(std::string_view text);
bool is_loopback_origin(std::string_view text);
bool is_100_continue(std::string_view text);

// An optional "+" and one or more digits of the base, nothing else, within 64 bits.
std::optional<uint64_t> parse_unsigned(std::string_view text, int base);

struct HttpBody {
  enum class Kind { Read, TooLarge, Failed };
  Kind kind = Kind::Read;
  std::string bytes;
};

// The body after the header block: chunked when Transfer-Encoding names it, else by
// Content-Length (absent or not a number: empty). Over the limit: TooLarge, without
// reading the bytes. Failed: close unanswered.
HttpBody read_request_body(BufferedReader& reader, const std::vector<std::string>& lines);
HttpBody read_chunked_body(BufferedReader& reader);

// Writes status line, head and body; the cross-origin block when origin is not empty.
Status write_http_response(int fd, std::string_view status, std::string_view content_type,
                           std::string_view body, std::string_view origin);

}  // namespace talvenoro
