// Reading a request and writing its answer within one deadline: a peer that
// trickles bytes or never reads loses the connection at the deadline.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "loopback_server/request_io.h"

namespace lark::loopback {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
  int server = -1;
  int client = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server = fds[0];
    client = fds[1];
  }
  ~SocketPair() {
    if (server >= 0) ::close(server);
    if (client >= 0) ::close(client);
  }
  void close_client() {
    ::close(client);
    client = -1;
  }
};

void write_all(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Sends `prefix` at once, then one byte of `trickle` every 20 ms until it is
// told to stop or the text ends; never closes the socket itself.
class Trickler {
 public:
  Trickler(int fd, std::string prefix, std::string trickle)
      : thread_([this, fd, prefix = std::move(prefix), trickle = std::move(trickle)] {
          write_all(fd, prefix);
          for (char c : trickle) {
            if (stop_.load()) return;
            write_all(fd, std::string_view(&c, 1));
            std::this_thread::sleep_for(20ms);
          }
        }) {}
  ~Trickler() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(LoopbackRequestIo, ReadsAWholeRequest) {
  SocketPair p;
  write_all(p.client, "POST /__invoke/app_status HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}");
  const ReadRequest r = read_request(p.server, Clock::now() + 5s);
  ASSERT_EQ(r.status, ReadStatus::Complete);
  EXPECT_EQ(r.head.path, "/__invoke/app_status");
  EXPECT_EQ(r.body, "{}");
}

// Each trickled request keeps sending a byte every 20 ms for far longer than
// the deadline (a timeout per receive would never fire); it is cut at the
// deadline all the same.
TEST(LoopbackRequestIo, TrickledRequestsAreCutAtTheDeadline) {
  struct Case {
    const char* label;
    std::string prefix;
  };
  const Case cases[] = {
      {"trickled head", "GET / HTTP/1.1\r\n"},
      {"trickled body", "POST /__invoke/x HTTP/1.1\r\nContent-Length: 100000\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SocketPair p;
    Trickler t(p.client, c.prefix, std::string(2000, 'a'));
    const ReadRequest r = read_request(p.server, Clock::now() + 300ms);
    EXPECT_EQ(r.status, ReadStatus::TimedOut) << c.label;
  }
}

TEST(LoopbackRequestIo, ClosedAndMalformedRequests) {
  {
    SocketPair p;
    write_all(p.client, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    p.close_client();
    EXPECT_EQ(read_request(p.server, Clock::now() + 5s).status, ReadStatus::Closed);
  }
  {
    SocketPair p;
    write_all(p.client, "GET / HTTP/2.0\r\n\r\n");
    EXPECT_EQ(read_request(p.server, Clock::now() + 5s).status, ReadStatus::Bad);
  }
  {
    SocketPair p;
    write_all(p.client, "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(kMaxBodyBytes + 1) + "\r\n\r\n");
    EXPECT_EQ(read_request(p.server, Clock::now() + 5s).status, ReadStatus::TooLarge);
  }
}

TEST(LoopbackRequestIo, AnAnswerNobodyReadsIsGivenUpAtTheDeadline) {
  SocketPair p;
  const std::string big(16 * 1024 * 1024, 'x');  // far more than the socket buffers hold
  EXPECT_FALSE(send_until(p.server, big, Clock::now() + 300ms));
  std::string small = "HTTP/1.1 200 OK\r\n\r\n";
  SocketPair q;
  EXPECT_TRUE(send_until(q.server, small, Clock::now() + 5s));
}

}  // namespace
}  // namespace lark::loopback
