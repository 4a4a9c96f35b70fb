// The loopback command server keeps no copy of the master password: after a
// "setup" and a "lock" sent to the real server program over HTTP, the
// password is nowhere in that process's readable memory, the stacks of its
// connection threads included. The server makes itself undumpable, so only
// a test run by root can read its memory; elsewhere the test is skipped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/secure_bytes.h"
#include "support/memory_scan.h"
#include "support/temp_dir.h"

namespace lark::loopback {
namespace {

// "Heron-7731-quill-keeps-no-copies", each byte XOR 0x5A: the test itself
// never holds it in plain form outside the request it sends.
testing::MaskedText password() {
  testing::MaskedText m;
  for (const char* p = "\x12\x3f\x28\x35\x34\x77\x6d\x6d\x69\x6b\x77\x2b\x2f\x33\x36\x36\x77\x31\x3f\x3f\x2a\x29\x77\x34\x35\x77\x39\x35\x2a\x33\x3f\x29"; *p; ++p)
    m.masked.push_back(static_cast<std::uint8_t>(*p));
  return m;
}

// Runs of this many bytes of the password count as a copy.
constexpr std::size_t kRun = 12;

// The server program, started with its standard input and output on pipes;
// closing its input ends it (--exit-on-stdin-eof).
class ServerProcess {
 public:
  explicit ServerProcess(const std::filesystem::path& data_dir) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(LARK_LOOPBACK_SERVER, LARK_LOOPBACK_SERVER, "--data-dir", data_dir.c_str(), "--exit-on-stdin-eof",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // The first line names the port and the key.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::string prefix = "LARK_LOOPBACK ";
    if (line.rfind(prefix, 0) != 0) return;
    const auto announced = core::Json::parse(line.substr(prefix.size()));
    const std::string base = announced["base"];
    port_ = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    key_ = announced["key"];
  }
  ~ServerProcess() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool started() const { return port_ != 0; }
  pid_t pid() const { return pid_; }

  // One command call as the page makes it; gives the whole answer. The
  // request text is wiped once sent.
  std::string invoke(std::string_view command, std::string body) {
    std::string request = "POST /__invoke/" + std::string(command) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port_) + "\r\nX-Lark-Key: " + key_ +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n";
    request += body;
    core::cleanse_string(body);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      std::string_view left = request;
      while (!left.empty()) {
        const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        left.remove_prefix(static_cast<std::size_t>(n));
      }
      char buf[4096];
      for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    core::cleanse_string(request);
    return answer;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::uint16_t port_ = 0;
  std::string key_;
};

TEST(LoopbackMemory, NoCopyOfThePasswordAfterSetupAndLock) {
  lark::testing::TempDir data;
  ServerProcess server(data.path());
  ASSERT_TRUE(server.started());
  const auto pw = password();
  std::string body;
  body.reserve(128);
  body += "{\"password\":\"";
  pw.append_to(body);
  body += "\"}";
  const std::string setup = server.invoke("setup", std::move(body));
  EXPECT_NE(setup.find("X-Lark-Outcome: ok"), std::string::npos) << setup;
  const std::string lock = server.invoke("lock", "{}");
  EXPECT_NE(lock.find("X-Lark-Outcome: ok"), std::string::npos) << lock;

  std::string unreadable;
  const auto found = testing::find_in_memory(pw, &unreadable, kRun, server.pid());
  if (!unreadable.empty()) GTEST_SKIP() << "the server's memory cannot be read here (" << unreadable << "); run as root";
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
}  // namespace lark::loopback
