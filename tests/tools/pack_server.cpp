#include "tools/pack_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace talvenoro::testing {
namespace {

constexpr size_t kMaxRequestBytes = 65536;
constexpr int kPollMs = 20;

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

PackServer::PackServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0)
    throw std::runtime_error("the pack server cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

PackServer::~PackServer() {
  stop_ = true;
  acceptor_.join();
  for (auto& c : connections_) c.join();
  ::close(listen_fd_);
}

void PackServer::put(const std::string& path, std::string body) {
  std::lock_guard hold(lock_);
  size_t total = body.size();
  routes_[path] = Route{std::move(body), total};
}

void PackServer::put_chunked(const std::string& path, std::string body) {
  std::lock_guard hold(lock_);
  size_t total = body.size();
  routes_[path] = Route{std::move(body), total, true};
}

void PackServer::stall(const std::string& path, std::string sent, size_t total) {
  std::lock_guard hold(lock_);
  routes_[path] = Route{std::move(sent), total};
}

void PackServer::drop(const std::string& path) {
  std::lock_guard hold(lock_);
  routes_.erase(path);
}

std::string PackServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/download/tools/";
}

std::vector<std::string> PackServer::requests() const {
  std::lock_guard hold(lock_);
  return requests_;
}

void PackServer::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++open_;
    std::lock_guard hold(lock_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void PackServer::serve(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes && !stop_) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  // "GET /path HTTP/1.1"
  size_t start = request.find(' ');
  size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
  std::string path = end == std::string::npos ? "" : request.substr(start + 1, end - start - 1);
  Route route;
  bool found = false;
  {
    std::lock_guard hold(lock_);
    requests_.push_back(path);
    if (auto it = routes_.find(path); it != routes_.end()) {
      route = it->second;
      found = true;
    }
  }
  if (!found) {
    send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  } else if (route.chunked) {
    constexpr size_t kChunk = 16384;
    bool sent = send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
    for (size_t at = 0; sent && at < route.body.size(); at += kChunk) {
      std::string_view chunk = std::string_view(route.body).substr(at, kChunk);
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
      sent = send_all(fd, size) && send_all(fd, chunk) && send_all(fd, "\r\n");
    }
    if (sent) send_all(fd, "0\r\n\r\n");
  } else {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(route.total) + "\r\nConnection: close\r\n\r\n";
    if (send_all(fd, head) && send_all(fd, route.body) && route.total > route.body.size()) {
      // Stalled: wait for the client to go (its read side closes) or for the server's end.
      while (!stop_) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) break;
      }
    }
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  --open_;
}

}  // namespace talvenoro::testing
