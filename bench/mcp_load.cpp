// Load for an HTTP JSON-RPC endpoint on 127.0.0.1: each worker opens a fresh connection per
// request, POSTs one ping and reads the whole answer. Prints requests/s and latency
// percentiles as one line of JSON.
// Usage: mcp_load <port> <path> <concurrency> <seconds> [extra header line]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kPing[] = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// One request on a fresh connection; the latency in microseconds, or -1 on failure.
double one_request(uint16_t port, const std::string& request) {
  auto start = Clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string got;
  char buf[4096];
  while (ok) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) ok = false;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    // A server that keeps the connection open is done once the body is in.
    size_t head = got.find("\r\n\r\n");
    if (head != std::string::npos) {
      const char* cl = strcasestr(got.c_str(), "content-length:");
      if (cl != nullptr && got.size() >= head + 4 + std::strtoul(cl + 15, nullptr, 10)) break;
    }
  }
  ::close(fd);
  if (!ok || got.rfind("HTTP/1.1 200", 0) != 0) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: mcp_load <port> <path> <concurrency> <seconds> [extra header line]\n");
    return 2;
  }
  uint16_t port = static_cast<uint16_t>(std::atoi(argv[1]));
  std::string path = argv[2];
  int workers = std::atoi(argv[3]);
  double seconds = std::atof(argv[4]);
  std::string extra = argc > 5 ? std::string(argv[5]) + "\r\n" : "";
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nContent-Type: application/json\r\n" + extra +
                        "Content-Length: " + std::to_string(std::strlen(kPing)) + "\r\n\r\n" + kPing;

  std::vector<std::vector<double>> latencies(static_cast<size_t>(workers));
  std::atomic<long> failures{0};
  auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  auto started = Clock::now();
  std::vector<std::thread> threads;
  for (int w = 0; w < workers; ++w)
    threads.emplace_back([&, w] {
      while (Clock::now() < end) {
        double us = one_request(port, request);
        if (us < 0)
          failures.fetch_add(1);
        else
          latencies[static_cast<size_t>(w)].push_back(us);
      }
    });
  for (auto& t : threads) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))]; };
  std::printf("{\"requests\":%zu,\"failures\":%ld,\"rps\":%.0f,\"p50_ms\":%.3f,\"p99_ms\":%.3f}\n", all.size(),
              failures.load(), all.size() / elapsed, pct(0.50) / 1000, pct(0.99) / 1000);
  return 0;
}
