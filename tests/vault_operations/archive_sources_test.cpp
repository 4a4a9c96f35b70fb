// What "verify_backup" and "restore_backup" accept as an archive: only a
// regular file. A named pipe with no writer, a device or a folder is refused
// at once with a message that says what it is, and a "lock" sent after it is
// answered (a read that blocked would hold the command worker and the lock
// behind it for ever).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "core/json.h"
#include "shell/dispatcher.h"
#include "support/app_env.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Only ends a hang of the code under test; a passing run never waits for it.
constexpr auto kHangBound = std::chrono::seconds(60);

class ArchiveSources : public ::testing::Test {
 protected:
  ArchiveSources() {
    auto r = call_now("setup", {{"password", "password1"}, {"dataDir", (env.root() / "vault").string()}});
    EXPECT_TRUE(r.ok) << r.json;
  }

  std::future<shell::Reply> call(std::string_view cmd, const Json& args) {
    auto done = std::make_shared<std::promise<shell::Reply>>();
    auto reply = done->get_future();
    d.dispatch(cmd, shell::CallBody::json_text(core::dump_compact(args)),
               [done](shell::Reply r) { done->set_value(std::move(r)); });
    return reply;
  }
  shell::Reply call_now(std::string_view cmd, const Json& args) { return d.call(cmd, shell::CallBody::json_text(core::dump_compact(args))); }

  testing::AppFolderEnv env;
  testing::FastKdf kdf;
  shell::Services services;
  shell::Dispatcher d{shell::build_registry(), services};
};

TEST_F(ArchiveSources, OnlyARegularFileIsReadAndALockIsAnsweredAfterwards) {
  const fs::path pipe = env.root() / "backup.larkspindle";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const fs::path folder = env.root() / "folder.larkspindle";
  fs::create_directories(folder);
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {pipe, "File error: it is a pipe, not a regular file"},
      {folder, "File error: it is a folder, not a file"},
      {"/dev/zero", "File error: it is a device, not a regular file"},
  };
  for (const char* cmd : {"verify_backup", "restore_backup"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(cmd) + " " + c.path.string());
      auto reply = call(cmd, {{"archivePath", c.path.string()}});
      auto lock = call("lock", Json::object());
      if (reply.wait_for(kHangBound) != std::future_status::ready) {
        ADD_FAILURE() << "no answer";
        // Give the blocked reader a writer, so the run can end.
        const int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (w >= 0) ::close(w);
      }
      const shell::Reply r = reply.get();
      ASSERT_FALSE(r.ok);
      const Json e = Json::parse(r.json);
      EXPECT_EQ(e["kind"], "io");
      EXPECT_EQ(e["message"], c.message);
      EXPECT_TRUE(lock.get().ok);
    }
  }
  // Nothing was moved: the vault opens as it was.
  auto r = call_now("unlock", {{"password", "password1"}});
  EXPECT_TRUE(r.ok) << r.json;
}

}  // namespace
}  // namespace lark::vault
