// Two copies of the loopback server program on one data folder: the second
// refuses to start (status 1, a sentence naming the folder on standard
// error) while the first runs, and starts once the first has ended.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace lark::loopback {
namespace {

namespace fs = std::filesystem;

// The server program on `data_dir`, its standard input, output and error on
// pipes; closing its input ends it (--exit-on-stdin-eof).
class Server {
 public:
  explicit Server(const fs::path& data_dir) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      ::execl(LARK_LOOPBACK_SERVER, LARK_LOOPBACK_SERVER, "--data-dir", data_dir.c_str(), "--exit-on-stdin-eof",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdin_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~Server() { end(); }

  // The first line of standard output: the announcement once it listens, or
  // nothing when it ended first.
  std::string first_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Closes its input and waits for it; its exit status and standard error.
  int end() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) {
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
      char buf[512];
      for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) err_text_.append(buf, static_cast<std::size_t>(n));
      ::close(out_);
      ::close(err_);
    }
    return status_;
  }
  const std::string& err_text() const { return err_text_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, out_ = -1, err_ = -1;
  int status_ = -1;
  std::string err_text_;
};

TEST(LoopbackInstance, ASecondServerOnTheSameFolderRefusesToStart) {
  lark::testing::TempDir data;
  Server first(data.path());
  ASSERT_EQ(first.first_line().rfind("LARK_LOOPBACK ", 0), 0u) << "the first server did not start";

  Server second(data.path());
  EXPECT_EQ(second.first_line(), "") << "the second server started";
  const int status = second.end();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(second.err_text().find("already running with its folder " +
                                   (fs::absolute(data.path()) / "app.tamrick.desktop").string()),
            std::string::npos)
      << second.err_text();

  const int first_status = first.end();
  EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0) << first_status;
  Server third(data.path());
  EXPECT_EQ(third.first_line().rfind("LARK_LOOPBACK ", 0), 0u) << "the folder stayed taken after the first ended";
}

}  // namespace
}  // namespace lark::loopback
