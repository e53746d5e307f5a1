#include "common/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace talvenoro {
namespace {

using namespace std::chrono_literals;

struct Pair {
  unique_fd listener, client, server;
};

// A connected pair over loopback: the client end and the accepted end.
Pair connected_pair() {
  Pair p;
  auto l = listen_loopback();
  EXPECT_TRUE(l.ok());
  p.listener = std::move(*l);
  auto port = local_port(p.listener.get());
  EXPECT_TRUE(port.ok());
  auto c = connect_loopback(*port);
  EXPECT_TRUE(c.ok());
  p.client = std::move(*c);
  auto a = accept_connection(p.listener.get());
  EXPECT_TRUE(a.ok() && a->has_value());
  p.server = std::move(**a);
  return p;
}

TEST(Sockets, ListensOnLoopbackOnlyAtAFreePort) {
  auto l = listen_loopback();
  ASSERT_TRUE(l.ok()) << l.error();
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(l->get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
  auto port = local_port(l->get());
  ASSERT_TRUE(port.ok());
  EXPECT_NE(*port, 0);
  // The same port cannot be taken twice while it listens, and the failure says so.
  bool in_use = false;
  auto again = listen_loopback(*port, 128, &in_use);
  EXPECT_FALSE(again.ok());
  EXPECT_TRUE(in_use);
  // Once it is closed the port can be bound again at once.
  l->reset();
  auto freed = listen_loopback(*port, 128, &in_use);
  EXPECT_TRUE(freed.ok()) << freed.error();
  EXPECT_FALSE(in_use);
}

TEST(Sockets, NonBlockingAcceptSaysWhenNothingWaits) {
  auto l = listen_loopback();
  ASSERT_TRUE(l.ok());
  ASSERT_TRUE(set_nonblocking(l->get(), true).ok());
  auto none = accept_connection(l->get());
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
  auto c = connect_loopback(*local_port(l->get()));
  ASSERT_TRUE(c.ok());
  auto one = accept_connection(l->get());
  ASSERT_TRUE(one.ok());
  EXPECT_TRUE(one->has_value());
  // Accepting on something that is no listener is an error, not "nothing waiting".
  auto bad = accept_connection(c->get());
  EXPECT_FALSE(bad.ok());
}

TEST(Sockets, ReadsLinesUpToTheBudget) {
  Pair p = connected_pair();
  ASSERT_TRUE(send_all(p.client.get(), "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody-bytes-here").ok());
  p.client.reset();
  // A small buffer so that lines cross refills; the budget cuts the body short.
  BufferedReader r(p.server.get(), 37, 4);
  EXPECT_EQ(*r.read_line(), "GET / HTTP/1.1\r\n");
  EXPECT_EQ(*r.read_line(), "Host: x\r\n");
  EXPECT_EQ(*r.read_line(), "\r\n");
  EXPECT_EQ(*r.read_bytes(100), "body-bytes");  // 27 bytes used, 10 left in the budget
  EXPECT_EQ(*r.read_line(), "");
  EXPECT_EQ(r.consumed(), 37u);
}

TEST(Sockets, ALineWithoutAnEndStopsAtTheEndOfTheConnection) {
  Pair p = connected_pair();
  ASSERT_TRUE(send_all(p.client.get(), "no line end").ok());
  ::shutdown(p.client.get(), SHUT_WR);
  BufferedReader r(p.server.get(), 16384);
  EXPECT_EQ(*r.read_line(), "no line end");
  EXPECT_EQ(*r.read_line(), "");
}

TEST(Sockets, ALineLimitSpansLinesAndCutsTheLastOne) {
  Pair p = connected_pair();
  ASSERT_TRUE(send_all(p.client.get(), "ab\ncdefgh\nrest").ok());
  p.client.reset();
  BufferedReader r(p.server.get(), SIZE_MAX, 3);
  size_t limit = 6;
  EXPECT_EQ(*r.read_line(limit), "ab\n");
  EXPECT_EQ(*r.read_line(limit), "cde");  // cut where the limit ends
  EXPECT_EQ(limit, 0u);
  EXPECT_EQ(*r.read_line(limit), "") << "a spent limit reads as the end";
  // The bytes beyond the limit are still there for the next reader of the stream.
  size_t fresh = 100;
  EXPECT_EQ(*r.read_line(fresh), "fgh\n");
  EXPECT_EQ(*r.read_bytes(10), "rest");
}

TEST(Sockets, ReadTimesOutAndTextLinesMustBeUtf8) {
  Pair p = connected_pair();
  ASSERT_TRUE(set_socket_timeouts(p.server.get(), 50ms, 50ms).ok());
  BufferedReader r(p.server.get(), 16384);
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(r.read_line().ok());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

  ASSERT_TRUE(send_all(p.client.get(), "caf\xc3\xa9\n\xff\xfe\n").ok());
  EXPECT_EQ(*read_text_line(r), "caf\xc3\xa9\n");
  EXPECT_FALSE(read_text_line(r).ok());
}

TEST(Sockets, ADeadlineBoundsTheWholeReadHoweverTheBytesTrickle) {
  Pair p = connected_pair();
  // Far beyond the deadline: only the deadline can end the read.
  ASSERT_TRUE(set_socket_timeouts(p.server.get(), 60s, 60s).ok());
  std::atomic<bool> stop{false};
  std::thread drip([&] {
    for (int i = 0; i < 3000 && !stop.load(); ++i) {
      if (!send_all(p.client.get(), "x")) break;
      std::this_thread::sleep_for(10ms);
    }
  });
  BufferedReader r(p.server.get(), SIZE_MAX);
  r.set_deadline(Deadline(200ms));
  auto line = r.read_line();
  stop.store(true);
  drip.join();
  ASSERT_FALSE(line.ok()) << "read " << line->size() << " bytes";
  EXPECT_EQ(line.error(), "Connection timed out (os error 110)");
  // Without the deadline the stream reads on.
  r.set_deadline(std::nullopt);
  ASSERT_TRUE(send_all(p.client.get(), "\n").ok());
  auto rest = r.read_line();
  ASSERT_TRUE(rest.ok()) << rest.error();
  EXPECT_TRUE(rest->ends_with("\n")) << *rest;
}

TEST(Sockets, WritingToAPeerThatIsGoneIsAnError) {
  Pair p = connected_pair();
  p.client.reset();
  // The first write may still be taken by the system; a later one sees the reset. The
  // process must survive either way (no SIGPIPE).
  Status last = ok_status();
  for (int i = 0; i < 50 && last.ok(); ++i) {
    last = send_all(p.server.get(), std::string(4096, 'x'));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(last.ok());
}

}  // namespace
}  // namespace talvenoro
