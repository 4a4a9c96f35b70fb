// The dispatcher's road for one call: name matching, argument errors before any
// lock, the locked refusal, the lock released before the reply, exactly one
// reply, and the asynchronous commands' fixed failure texts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

#include "core/error.h"
#include "shell/command_table.h"
#include "shell/dispatcher.h"
#include "shell/lifecycle.h"
#include "shell/services.h"
#include "support/waits.h"

using namespace lark;
using core::Json;
using shell::CallBody;
using shell::Reply;

namespace {

// Whether another thread can take the AppState lock right now.
bool lock_is_free(vault::SessionMutex& mu) {
  // Tries the lock from a new thread and waits for the answer, so a lock held by the calling
  // thread also counts as taken.
  return std::async(std::launch::async, [&] {
           if (!mu.try_lock()) return false;
           mu.unlock();
           return true;
         }).get();
}

// Counts and flags written by command readers and bodies. They are atomic because the test reads
// them while the dispatcher may run those elsewhere.
struct Probe {
  std::atomic<int> reads{0};
  std::atomic<int> runs{0};
  std::atomic<bool> free_while_reading{false};
  std::atomic<bool> held_while_running{false};
};

class DispatcherTest : public ::testing::Test {
 protected:
  // Starts from the real command table and gives test bodies to some of its names. list_documents
  // gets none, which produces its not-available reply below.
  DispatcherTest() : reg(shell::command_table()) {
    // Test bodies for a few commands of the real table.
    reg.implement("get_document", [this](const core::Args& a) {
      ++probe.reads;
      // The reader runs before the dispatcher takes the state lock, so this records the lock as
      // free, while the body below records it as held.
      probe.free_while_reading = lock_is_free(services.state.mu);
      auto id = a.i64("id");
      return core::Body([this, id](core::Ctx& ctx) -> core::Value {
        ++probe.runs;
        probe.held_while_running = !lock_is_free(ctx.state.mu);
        EXPECT_NE(ctx.session, nullptr);
        Json j = Json::object();
        // Keys are set zeta first, then alpha. The expected reply keeps that order, so the JSON
        // output is not sorted.
        j["zeta"] = id;
        j["alpha"] = "second key";
        return j;
      });
    });
    reg.implement("set_auto_lock_minutes", [this](const core::Args& a) {
      // The value is read only to validate it, so -1 fails as not a u32 before any body exists.
      a.u32("minutes");
      return core::Body([this](core::Ctx&) -> core::Value {
        ++probe.runs;
        return Json(nullptr);
      });
    });
    reg.implement("update_condition", [](const core::Args& a) {
      a.i64("id");
      // Both a missing key and an explicit null give nothing, so {"name":null} still yields false.
      auto name = a.opt_text("name");
      auto sc = a.opt_bool("isServiceConnected");
      return core::Body([name, sc](core::Ctx&) -> core::Value {
        return Json::array({name.has_value(), sc.has_value()});
      });
    });
    reg.implement("document_count", [](const core::Args&) {
      // A plain runtime_error thrown by a body becomes an internal error that carries its message.
      return core::Body([](core::Ctx&) -> core::Value { throw std::runtime_error("disk on fire"); });
    });
    reg.implement("unlock", [](const core::Args& a) {
      a.text("password");
      // The 2000 passed here appears as retryAfterMs in the wrongPassword reply.
      return core::Body([](core::Ctx&) -> core::Value { throw core::incorrect_password_error(2000); });
    });
    reg.implement("read_document_blob", [](const core::Args& a) {
      a.i64("id");
      return core::Body([](core::Ctx& ctx) -> core::Value {
        EXPECT_EQ(ctx.session, nullptr);  // marked as locking for itself
        return core::Bytes{1, 2, 3};
      });
    });
    reg.implement("get_auto_backup_status", [](const core::Args&) {
      return core::Body([](core::Ctx&) -> core::Value { return Json(nullptr); });
    });
    reg.implement("unlock_remembered", [](const core::Args&) {
      // For this asynchronous command the thrown message is not passed on. The reply uses the
      // fixed unlock-task text instead.
      return core::Body([](core::Ctx&) -> core::Value { throw std::runtime_error("join failed"); });
    });
    reg.implement("set_remember_touchid", [](const core::Args& a) {
      bool on = a.boolean("on");
      return core::Body([on](core::Ctx&) -> core::Value {
        // A typed app error passes through unchanged, while a thrown int, which is not an
        // exception, becomes the fixed Touch ID text.
        if (on) throw core::app_error(core::ErrorKind::WrongPassword, "Authentication was cancelled.");
        throw 42;
      });
    });
    // Holds the AppState lock (the dispatcher takes it for this command) until
    // released, as a command inside a read that hangs would.
    reg.implement("document_text_status", [this](const core::Args&) {
      return core::Body([this](core::Ctx&) -> core::Value {
        // Signals the test that the body is running with the state lock held, then blocks until
        // held_release is set.
        held_started.set_value();
        held_release.get_future().wait();
        return Json("read while the vault was open");
      });
    });
    reg.implement("lock", [](const core::Args&) {
      return core::Body([](core::Ctx& ctx) -> core::Value {
        shell::finish_asked_lock(ctx.state, ctx.platform);
        return Json(nullptr);
      });
    });
    reg.implement("export_journal_pdf", [](const core::Args& a) {
      a.text("destPath");
      // Unlike unlock_remembered, this message survives in the reply, after a fixed PDF-task
      // prefix.
      return core::Body([](core::Ctx&) -> core::Value { throw std::runtime_error("printer vanished"); });
    });
    // reg is moved into the dispatcher and not used again. dispatcher is the last member, so it is
    // destroyed first, before the probe, promises and services its bodies use.
    dispatcher = std::make_unique<shell::Dispatcher>(std::move(reg), services);
  }

  // An in-memory database in session.conn makes the vault count as open for the commands that need
  // it.
  void open_vault() { services.state.session.conn.emplace(vault::Db::open_memory()); }

  // Synchronous form: returns the one reply for a JSON text body.
  Reply call(std::string_view name, const char* body) { return dispatcher->call(name, CallBody::json_text(body)); }

  Probe probe;
  std::promise<void> held_started, held_release;
  shell::Services services;
  core::Registry reg;
  std::unique_ptr<shell::Dispatcher> dispatcher;
};

}  // namespace

TEST_F(DispatcherTest, UnknownNamesAreNotHandledAndMatchCaseSensitively) {
  bool responded = false;
  // dispatch returns false for an unknown name and never calls the responder. drain lets any
  // queued work finish before that is checked.
  EXPECT_FALSE(dispatcher->dispatch("Lock", CallBody::json_text("{}"), [&](Reply) { responded = true; }));
  dispatcher->drain();
  EXPECT_FALSE(responded);
  auto r = call("Lock", "{}");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, R"("Command Lock not found")");
  // The trailing space stays part of the name, which gives two spaces before "not found".
  EXPECT_EQ(call("lock ", "{}").json, R"("Command lock  not found")");
}

TEST_F(DispatcherTest, RepliesTable) {
  open_vault();
  struct Case {
    const char* name;
    const char* body;
    bool ok;
    const char* json;
  };
  // Extra keys such as extra are ignored. list_documents has no test body, so it gets the
  // not-available reply rather than an argument error for its filter.
  const Case cases[] = {
      {"get_document", R"({"id":7,"extra":true})", true, R"({"zeta":7,"alpha":"second key"})"},
      {"get_document", R"({"id":"7"})", false,
       R"("invalid args `id` for command `get_document`: invalid type: string \"7\", expected i64")"},
      {"get_document", R"({})", false,
       R"("invalid args `id` for command `get_document`: command get_document missing required key id")"},
      {"set_auto_lock_minutes", R"({"minutes":-1})", false,
       R"("invalid args `minutes` for command `set_auto_lock_minutes`: invalid value: integer `-1`, expected u32")"},
      {"set_auto_lock_minutes", R"({"minutes":15})", true, "null"},
      {"update_condition", R"({"id":3})", true, "[false,false]"},
      {"update_condition", R"({"id":3,"name":null,"isServiceConnected":true})", true, "[false,true]"},
      {"document_count", "{}", false, R"({"kind":"internal","message":"disk on fire"})"},
      {"unlock", R"({"password":"x"})", false,
       R"({"kind":"wrongPassword","message":"Incorrect master password.","retryAfterMs":2000})"},
      {"list_documents", R"({"filter":{}})", false,
       R"({"kind":"internal","message":"The command list_documents is not available in this build."})"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.body);
    EXPECT_EQ(r.ok, c.ok) << c.name << " " << c.body;
    // No command in this table returns bytes, so every reply must be JSON text.
    EXPECT_FALSE(r.is_bytes);
    EXPECT_EQ(r.json, c.json) << c.name << " " << c.body;
  }
}

TEST_F(DispatcherTest, BytesBodyIsAnArgumentError) {
  // A bytes payload cannot supply the required id key, so the call fails as an argument error that
  // names the key.
  auto r = dispatcher->call("get_document", CallBody::raw({1, 2}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json,
            R"("invalid args `id` for command `get_document`: command get_document expected a value for key id but the IPC call used a bytes payload")");
}

TEST_F(DispatcherTest, LockedVaultGetsExactlyTheLockedObject) {
  auto r = call("get_document", R"({"id":1})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, R"({"kind":"locked","message":"The vault is locked."})");
  EXPECT_EQ(probe.runs, 0);
  EXPECT_EQ(probe.reads, 1);  // arguments are read before the vault check
}

TEST_F(DispatcherTest, ArgumentErrorsNeverWaitForTheLock) {
  open_vault();
  // The test thread holds the state lock for the whole call, yet the argument error must still
  // answer within kStateWait.
  std::unique_lock held(services.state.mu);
  auto fut = std::async(std::launch::async, [&] { return call("get_document", R"({"id":"7"})"); });
  ASSERT_EQ(fut.wait_for(lark::testing::kStateWait), std::future_status::ready) << "argument error waited for the lock";
  EXPECT_FALSE(fut.get().ok);
  held.unlock();
}

TEST_F(DispatcherTest, LockHeldOnlyForTheBodyAndReleasedBeforeTheReply) {
  open_vault();
  std::promise<Reply> got;
  std::atomic<int> replies{0};
  std::atomic<bool> free_at_reply{false};
  ASSERT_TRUE(dispatcher->dispatch("get_document", CallBody::json_text(R"({"id":5})"), [&](Reply r) {
    // This is checked inside the responder, so the lock must already be free when the reply is
    // handed over. The counter limits set_value to one call, and replies is then checked to be
    // exactly one.
    free_at_reply = lock_is_free(services.state.mu);
    if (++replies == 1) got.set_value(std::move(r));
  }));
  auto r = got.get_future().get();
  dispatcher->drain();
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(probe.free_while_reading);
  EXPECT_TRUE(probe.held_while_running);
  EXPECT_TRUE(free_at_reply);
  EXPECT_EQ(replies, 1);
}

TEST_F(DispatcherTest, ExactlyOneReplyWhenABodyThrows) {
  open_vault();
  std::atomic<int> replies{0};
  for (int i = 0; i < 5; ++i) {
    // Each of the five calls throws in its body. Each must still reply exactly once, and the lock
    // must be free after all of them.
    dispatcher->dispatch("document_count", CallBody::json_text("{}"), [&](Reply r) {
      EXPECT_FALSE(r.ok);
      ++replies;
    });
  }
  dispatcher->drain();
  EXPECT_EQ(replies, 5);
  EXPECT_TRUE(lock_is_free(services.state.mu));
}

TEST_F(DispatcherTest, RawBytesReplyAndSelfLockingBodies) {
  auto r = call("read_document_blob", R"({"id":1})");  // the body does its own vault check
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.is_bytes);
  EXPECT_EQ(r.bytes, (core::Bytes{1, 2, 3}));
}

TEST_F(DispatcherTest, FolderCommandsNeedOnlyTheRememberedFolder) {
  // With neither data_dir nor a connection, the command is refused as locked.
  EXPECT_EQ(call("get_auto_backup_status", "{}").json, R"({"kind":"locked","message":"The vault is locked."})");
  services.state.session.data_dir = "/tmp/some-vault";  // known after a lock, with no connection
  auto r = call("get_auto_backup_status", "{}");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
}

TEST_F(DispatcherTest, AsyncFailureTexts) {
  struct Case {
    const char* name;
    const char* body;
    const char* json;
  };
  const Case cases[] = {
      {"unlock_remembered", "{}", R"({"kind":"internal","message":"The unlock task failed."})"},
      {"set_remember_touchid", R"({"on":false})", R"({"kind":"internal","message":"The Touch ID task failed."})"},
      {"set_remember_touchid", R"({"on":true})",
       R"({"kind":"wrongPassword","message":"Authentication was cancelled."})"},
      {"set_remember_touchid", R"({"on":"yes"})",
       R"("invalid args `on` for command `set_remember_touchid`: invalid type: string \"yes\", expected a boolean")"},
      {"export_journal_pdf", R"({"destPath":"/tmp/x.pdf"})",
       R"({"kind":"internal","message":"PDF task failed: printer vanished"})"},
  };
  for (const auto& c : cases) {
    std::promise<Reply> got;
    // The reply arrives through the responder, so the test waits on the promise for it.
    ASSERT_TRUE(dispatcher->dispatch(c.name, CallBody::json_text(c.body), [&](Reply r) { got.set_value(std::move(r)); }));
    auto r = got.get_future().get();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.json, c.json) << c.name;
  }
}

TEST_F(DispatcherTest, SynchronousCommandsRunOneAtATimeInOrder) {
  open_vault();
  std::vector<std::int64_t> order;
  std::mutex mu;
  // Twenty calls are queued back to back, and each body echoes its id as zeta. Replies in order
  // 0..19 show that the commands ran one after another in dispatch order.
  for (int i = 0; i < 20; ++i) {
    dispatcher->dispatch("get_document", CallBody::json_text("{\"id\":" + std::to_string(i) + "}"), [&](Reply r) {
      std::lock_guard g(mu);
      order.push_back(Json::parse(r.json)["zeta"].get<std::int64_t>());
    });
  }
  dispatcher->drain();
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

// "lock" needs neither the command worker nor the AppState lock: it answers
// while a command holds both, the held command's answer is discarded, and the
// session is closed (the key wiped) as that command lets go of the lock.
TEST_F(DispatcherTest, LockAnswersWhileACommandHoldsTheVaultLock) {
  open_vault();
  // A 32-byte key is set so the test can see it wiped once the held command lets go.
  services.state.session.key = core::SecureBytes(32);
  std::promise<Reply> held_reply, later_reply;
  ASSERT_TRUE(dispatcher->dispatch("document_text_status", CallBody::json_text("{}"),
                                   [&](Reply r) { held_reply.set_value(std::move(r)); }));
  // Waits until the held body is running, so the state lock is already taken when lock is called.
  held_started.get_future().wait();
  const Reply lock = call("lock", "{}");
  EXPECT_TRUE(lock.ok) << lock.json;
  EXPECT_FALSE(lock_is_free(services.state.mu));  // still held: the lock did not wait for it
  // Queued behind the held command, this call must find the vault closed and never reach its body.
  ASSERT_TRUE(dispatcher->dispatch("get_document", CallBody::json_text(R"({"id":1})"),
                                   [&](Reply r) { later_reply.set_value(std::move(r)); }));
  // Releasing the held body lets it return, but its answer is replaced by the locked object
  // because lock came first.
  held_release.set_value();
  const Reply held = held_reply.get_future().get();
  EXPECT_FALSE(held.ok);
  EXPECT_EQ(held.json, R"({"kind":"locked","message":"The vault is locked."})");
  EXPECT_EQ(later_reply.get_future().get().json, R"({"kind":"locked","message":"The vault is locked."})");
  EXPECT_EQ(probe.runs, 0);  // the later command found the vault closed
  // drain lets the worker finish before the session is inspected under the lock.
  dispatcher->drain();
  std::lock_guard g(services.state.mu);
  EXPECT_FALSE(services.state.session.is_open());
  EXPECT_TRUE(services.state.session.key.empty());
}
