#include "common/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/os_error.h"
#include "common/utf8.h"

namespace talvenoro {
namespace {

sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

timeval to_timeval(std::chrono::milliseconds ms) {
  // Zero would mean "wait for ever" to the system: the shortest real time-out instead.
  if (ms <= std::chrono::milliseconds::zero()) ms = std::chrono::milliseconds(1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// Waits until fd has bytes (or its end) to read, or the deadline passes.
Status wait_readable(int fd, const Deadline& deadline) {
  for (;;) {
    const auto left = deadline.remaining_ms();
    if (left <= std::chrono::milliseconds::zero()) return os_error(ETIMEDOUT);
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), INT32_MAX)));
    if (n > 0) return ok_status();
    if (n == 0) continue;  // the deadline is looked at again above
    if (errno != EINTR) return last_os_error();
  }
}

}  // namespace

Result<unique_fd> listen_loopback(uint16_t port, int backlog, bool* address_in_use) {
  if (address_in_use != nullptr) *address_in_use = false;
  auto failed = [address_in_use] {
    int err = errno;
    if (address_in_use != nullptr) *address_in_use = err == EADDRINUSE;
    return os_error(err);
  };
  unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return last_os_error();
  int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return last_os_error();
  sockaddr_in addr = loopback_address(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return failed();
  if (::listen(fd.get(), backlog) != 0) return failed();
  return fd;
}

Result<uint16_t> local_port(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return last_os_error();
  return static_cast<uint16_t>(ntohs(addr.sin_port));
}

Status set_nonblocking(int fd, bool on) {
  int value = on ? 1 : 0;
  if (::ioctl(fd, FIONBIO, &value) != 0) return last_os_error();
  return ok_status();
}

Result<std::optional<unique_fd>> accept_connection(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return std::optional<unique_fd>(unique_fd(fd));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<unique_fd>();
    return last_os_error();
  }
}

Status set_socket_timeouts(int fd, std::chrono::milliseconds read, std::chrono::milliseconds write) {
  timeval r = to_timeval(read), w = to_timeval(write);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return last_os_error();
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0) return last_os_error();
  return ok_status();
}

Result<unique_fd> connect_loopback(uint16_t port) {
  unique_fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return last_os_error();
  sockaddr_in addr = loopback_address(port);
  for (;;) {
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (errno != EINTR) return last_os_error();
  }
}

Status send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a reader that went away must not end the process with SIGPIPE.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ok_status();
}

BufferedReader::BufferedReader(int fd, size_t budget, size_t buffer_bytes)
    : fd_(fd), budget_(budget), buffer_(std::max<size_t>(buffer_bytes, 1), '\0') {}

Result<bool> BufferedReader::fill() {
  const size_t allowed = std::min(buffer_.size(), budget_ - consumed_);
  if (allowed == 0) return false;
  if (deadline_) {
    if (Status ready = wait_readable(fd_, *deadline_); !ready) return std::move(ready).take_error();
  }
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data(), allowed);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    start_ = 0;
    end_ = static_cast<size_t>(n);
    consumed_ += end_;
    return n > 0;
  }
}

Result<std::string> BufferedReader::read_line() {
  size_t unlimited = SIZE_MAX;
  return read_line(unlimited);
}

Result<std::string> BufferedReader::read_line(size_t& limit) {
  std::string line;
  while (limit > 0) {
    if (start_ == end_) {
      auto more = fill();
      if (!more) return std::move(more).take_error();
      if (!*more) return line;
    }
    const char* from = buffer_.data() + start_;
    const size_t avail = std::min(end_ - start_, limit);
    const char* stop = static_cast<const char*>(std::memchr(from, '\n', avail));
    const size_t take = stop ? static_cast<size_t>(stop - from) + 1 : avail;
    line.append(from, take);
    start_ += take;
    limit -= take;
    if (stop) return line;
  }
  return line;
}

Result<std::string> BufferedReader::read_bytes(size_t n) {
  std::string out;
  while (out.size() < n) {
    if (start_ == end_) {
      auto more = fill();
      if (!more) return std::move(more).take_error();
      if (!*more) break;
    }
    const size_t take = std::min(n - out.size(), end_ - start_);
    out.append(buffer_.data() + start_, take);
    start_ += take;
  }
  return out;
}

Result<std::string> read_text_line(BufferedReader& reader) {
  size_t unlimited = SIZE_MAX;
  return read_text_line(reader, unlimited);
}

Result<std::string> read_text_line(BufferedReader& reader, size_t& limit) {
  auto line = reader.read_line(limit);
  if (!line) return line;
  if (!is_valid_utf8(*line)) return make_error("stream did not contain valid UTF-8");
  return line;
}

}  // namespace talvenoro
