// The assistant server's request reader: header block and body, from arbitrary bytes, and the
// body read as JSON with the ids' source texts, as the server reads it.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/json_text.h"
#include "common/sockets.h"
#include "fuzz/json_checks.h"
#include "common/unique_fd.h"
#include "mcp/http.h"

using namespace talvenoro;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The reader takes a descriptor; a memory file stands in for the socket.
  unique_fd fd(::memfd_create("request", MFD_CLOEXEC));
  if (!fd) std::abort();
  size_t at = 0;
  while (at < size) {
    ssize_t n = ::write(fd.get(), data + at, size - at);
    if (n <= 0) std::abort();
    at += static_cast<size_t>(n);
  }
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) std::abort();

  // A small buffer makes lines and chunks cross refills.
  BufferedReader reader(fd.get(), SIZE_MAX, size % 2 == 0 ? kReadBufferBytes : 7);
  auto request = read_request_head(reader);
  if (!request) return 0;
  if (request->lines.empty() || request->path.size() > request->target.size()) std::abort();
  (void)is_loopback_origin(header_value(request->lines, "origin"));
  (void)is_loopback_host(header_value(request->lines, "host"));
  (void)is_100_continue(header_value(request->lines, "expect"));
  HttpBody body = read_request_body(reader, request->lines);
  if (body.kind != HttpBody::Kind::Read) return 0;
  if (body.bytes.size() > kMaxBodyBytes) std::abort();
  if (auto messages = parse_json(body.bytes)) fuzz::check_read_value(body.bytes, *messages);
  return 0;
}
