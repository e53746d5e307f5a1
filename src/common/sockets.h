#pragma once
// Loopback TCP for the program's small servers: listening on 127.0.0.1 only, accepting,
// per-socket time-outs, a buffered line reader with a byte budget, and whole writes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/deadline.h"
#include "common/result.h"
#include "common/unique_fd.h"

namespace talvenoro {

// A TCP listener bound to 127.0.0.1 (never a wider address) at port; 0 lets the system pick
// a free port. Blocking; close-on-exec. On failure address_in_use (when given) tells an
// address already in use apart from every other failure.
Result<unique_fd> listen_loopback(uint16_t port = 0, int backlog = 128, bool* address_in_use = nullptr);

// The local port a socket is bound to.
Result<uint16_t> local_port(int fd);

// Switches non-blocking mode on or off (FIONBIO).
Status set_nonblocking(int fd, bool on);

// One waiting connection (close-on-exec); none when nothing is waiting on a non-blocking
// listener; an error text for every other failure.
Result<std::optional<unique_fd>> accept_connection(int listener);

// Read and write time-outs of a blocking socket; a blocking call that waits longer fails.
Status set_socket_timeouts(int fd, std::chrono::milliseconds read, std::chrono::milliseconds write);

// A client connection to 127.0.0.1 at port (blocking).
Result<unique_fd> connect_loopback(uint16_t port);

// Writes every byte (short writes and EINTR retried). A peer that is gone is an error,
// never a signal.
Status send_all(int fd, std::string_view bytes);

// Reads through an own buffer and stops after `budget` bytes in all: at the budget it reads
// as at the end of the connection. Does not own the descriptor.
class BufferedReader {
 public:
  static constexpr size_t kDefaultBuffer = 8 * 1024;

  BufferedReader(int fd, size_t budget, size_t buffer_bytes = kDefaultBuffer);

  // Bytes up to and including the next "\n", or up to the end (or the budget); empty at the
  // end. A read error or time-out is an error; the bytes read so far are then lost.
  Result<std::string> read_line();
  // The same, taking at most `limit` more bytes for this line (a line cut there is given as
  // it is); the bytes taken are counted off `limit`, so one limit can span several lines.
  Result<std::string> read_line(size_t& limit);
  // Up to n bytes, fewer only at the end (or the budget).
  Result<std::string> read_bytes(size_t n);
  // Bytes taken from the descriptor so far.
  size_t consumed() const { return consumed_; }
  // From now on a read that would wait past the deadline fails as a time-out, however the
  // bytes trickle in; none: only the socket's own per-read time-out applies.
  void set_deadline(std::optional<Deadline> deadline) { deadline_ = deadline; }

 private:
  // Refills the buffer; false at the end or the budget.
  Result<bool> fill();

  int fd_;
  size_t budget_;
  size_t consumed_ = 0;
  std::string buffer_;
  size_t start_ = 0, end_ = 0;
  std::optional<Deadline> deadline_;
};

// read_line, refusing a line that is not valid UTF-8 (as an error).
Result<std::string> read_text_line(BufferedReader& reader);
Result<std::string> read_text_line(BufferedReader& reader, size_t& limit);

}  // namespace talvenoro
