#pragma once
// A tiny HTTP server on 127.0.0.1 that serves pack pieces for the download tests: whole
// bodies (with their length or in chunks), a 404 for anything unknown, and pieces that stall halfway until the server goes.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvenoro::testing {

class PackServer {
 public:
  PackServer();
  ~PackServer();
  PackServer(const PackServer&) = delete;
  PackServer& operator=(const PackServer&) = delete;

  // Serves body at path with status 200.
  void put(const std::string& path, std::string body);
  // Sends the first `sent` bytes of a `total`-byte body at path, then nothing more until
  // the client goes or the server ends.
  void stall(const std::string& path, std::string sent, size_t total);
  // Serves body at path with status 200 in chunks, announcing no length.
  void put_chunked(const std::string& path, std::string body);
  // Answers path with 404 from now on.
  void drop(const std::string& path);
  // http://127.0.0.1:<port>/download/tools/
  std::string base_url() const;
  // The paths asked for, in order.
  std::vector<std::string> requests() const;
  // Connections still open.
  int open_connections() const { return open_.load(); }

 private:
  struct Route {
    std::string body;
    size_t total = 0;  // more than body.size() for a stalled piece
    bool chunked = false;
  };
  void accept_loop();
  void serve(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  mutable std::mutex lock_;
  std::map<std::string, Route> routes_;
  std::vector<std::string> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

}  // namespace talvenoro::testing
