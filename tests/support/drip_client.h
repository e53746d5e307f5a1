#pragma once
// Clients that send their request one byte at a time, each byte well within a server's
// per-read time-out, until the whole request is out or the server answers or closes.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/sockets.h"
#include "common/unique_fd.h"

namespace talvenoro::testing {

struct DripResult {
  size_t sent = 0;     // bytes of the request that went out
  bool whole = false;  // the whole request went out
  std::string reply;   // everything the server sent before it closed
};

// Drips every request on its own connection to port, all at once, one byte per gap on each,
// and gives what became of each. A connection stops dripping once the server sends or closes.
// connected runs once every connection is made (so what it connects queues behind them).
inline std::vector<DripResult> drip_requests(uint16_t port, const std::vector<std::string>& requests,
                                             std::chrono::milliseconds gap,
                                             const std::function<void()>& connected = {}) {
  std::vector<unique_fd> conns;
  std::vector<DripResult> results(requests.size());
  std::vector<bool> done(requests.size(), false);
  for (size_t i = 0; i < requests.size(); ++i) {
    auto c = connect_loopback(port);
    if (!c) return {};
    // A server that never closes fails the test instead of hanging it.
    (void)set_socket_timeouts(c->get(), std::chrono::seconds(60), std::chrono::seconds(60));
    conns.push_back(std::move(*c));
  }
  if (connected) connected();
  size_t left = requests.size();
  while (left > 0) {
    std::vector<pollfd> polled;
    // Finished ones are left out (a negative descriptor), or their end would cut every pause short.
    for (size_t i = 0; i < conns.size(); ++i) polled.push_back({done[i] ? -1 : conns[i].get(), POLLIN, 0});
    // The pause between bytes; a server that speaks or closes ends it early.
    (void)::poll(polled.data(), polled.size(), static_cast<int>(gap.count()));
    for (size_t i = 0; i < requests.size(); ++i) {
      if (done[i]) continue;
      const bool heard = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      if (!heard && results[i].sent < requests[i].size()) {
        if (send_all(conns[i].get(), requests[i].substr(results[i].sent, 1))) {
          ++results[i].sent;
          continue;
        }
      }
      // The server spoke, closed, or has the whole request: take what it says to the end.
      results[i].whole = results[i].sent == requests[i].size();
      char buf[4096];
      for (;;) {
        ssize_t n = ::recv(conns[i].get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        results[i].reply.append(buf, static_cast<size_t>(n));
      }
      done[i] = true;
      --left;
    }
  }
  return results;
}

}  // namespace talvenoro::testing
