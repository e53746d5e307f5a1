#include "common/http_response.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include "common/sockets.h"

namespace talvenoro {
namespace {

TEST(HttpResponseText, WritesTheHeadersInTheirOrderAndCountsTheBody) {
  EXPECT_EQ(http_response_text("200 OK", {{"A", "1"}, {kContentLength, "999"}, {"B", "two words"}}, "héllo"),
            "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 6\r\nB: two words\r\n\r\nhéllo");
  EXPECT_EQ(http_response_text("204 No Content", {{kContentLength, ""}}, ""),
            "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(http_response_text("404 Not Found", {}, "x"), "HTTP/1.1 404 Not Found\r\n\r\nx");
}

TEST(SendHttpResponse, SendsTheSameBytes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  unique_fd ours(pair[0]), theirs(pair[1]);
  ASSERT_TRUE(send_http_response(ours.get(), "200 OK", {{kContentLength, ""}}, "body").ok());
  ours.reset();
  std::string got;
  char buf[256];
  for (ssize_t n; (n = read(theirs.get(), buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody");
}

}  // namespace
}  // namespace talvenoro
