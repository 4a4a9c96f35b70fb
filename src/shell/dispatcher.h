// The command dispatcher: call name + body in, exactly one reply out.
//
// Transport-independent: the window's bridge and the loopback test server both
// call dispatch(). A synchronous command runs on the serial command worker (one
// at a time, in arrival order, never on the UI thread); an asynchronous one runs
// on the pool, except text recognition ("ocr_page"), which has a small pool of
// its own so the asynchronous commands a user waits for ("unlock_remembered",
// "set_remember_touchid", "export_journal_pdf") never queue behind pages. For every call the order is fixed: match the name exactly, read
// every argument (an argument error answers at once, no lock taken), take the
// AppState lock when the table says so and refuse a locked vault, run the body,
// release the lock, and only then build and send the reply.
//
// Long file work (a manual backup, the verification of a backup file, the
// password change, the exports; CommandSpec::file_work) runs one call at a
// time on a serial worker of its own, so a page of rows asked for meanwhile
// answers at once: the backup holds the vault only for its snapshot, an
// export only for each document's row, and the verification never touches
// it. The password change holds the vault for its whole run, so commands that
// need the vault wait for it (the page says why), and it stops at its next
// step when a "lock" arrives. "app_status" runs on a worker of its own and
// never waits for the vault's lock, so it answers meanwhile even when a read
// waits on the command worker.
//
// "lock" never waits behind another command: as it arrives it is counted
// (vault::ask_lock, which cancels the running file work, AppState::file_work)
// and it runs on a worker of its own, so it answers at once even while the
// command worker is held inside a read that does not return. The session
// closes right then when the AppState lock is free, else the moment its holder
// lets go; no command that takes the lock afterwards finds it open. Each call
// carries the token of its own arrival (Ctx::arrival), which a later "lock"
// cancels even while the call waits; a call that works on the vault (or
// checks a backup file) and that a lock overtook answers "The vault is
// locked." instead of what it found.
//
// What a call leaves behind is wiped when it finishes: its request text, parsed
// arguments, records and reply are freed through the wiping heap
// (core/wiping_heap.h), and the stack of the thread that ran it is overwritten
// (burn_stack) before and after the reply is handed over, so a serialiser's or
// parser's buffers on the stack keep no copy of the text either.
//
// Thread-safe: dispatch() may be called from any thread. `respond` is called
// exactly once, from a worker thread.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <optional>
#include <string>
#include <string_view>

#include "core/command.h"
#include "core/thread_pool.h"
#include "shell/services.h"

namespace lark::shell {

// The body of a call: JSON text (normally an object of arguments) or raw bytes.
// For a command that carries a password, the dispatcher takes the password out
// of `json` in place the moment the call arrives (see secret_keys_of): from
// then on the text, and the transport's buffer it was moved from, hold '*'s.
struct CallBody {
  bool is_bytes = false;
  std::string json;
  core::Bytes bytes;
  std::shared_ptr<core::SecretArgs> secrets;

  static CallBody json_text(std::string text) { return CallBody{false, std::move(text), {}, nullptr}; }
  static CallBody raw(core::Bytes b) { return CallBody{true, {}, std::move(b), nullptr}; }
};

// One reply. On success `json` holds the JSON text of the value, or `is_bytes`
// is set and `bytes` holds the raw result. On failure `json` holds the JSON text
// of the error value: a string for argument errors and unknown names, the error
// object for AppErrors.
struct Reply {
  bool ok = false;
  bool is_bytes = false;
  std::string json;
  core::Bytes bytes;

  static Reply value(std::string json_text) { return Reply{true, false, std::move(json_text), {}}; }
  static Reply raw(core::Bytes b) { return Reply{true, true, {}, std::move(b)}; }
  static Reply error(std::string json_text) { return Reply{false, false, std::move(json_text), {}}; }
};

using Respond = std::function<void(Reply)>;

class Dispatcher {
 public:
  Dispatcher(core::Registry registry, Services& services, std::size_t pool_threads = 4,
             std::size_t recognition_threads = RECOGNITION_THREADS);

  // Threads of the recognition pool: pages are read two at a time (each
  // engine and page image holds tens of megabytes); more wait their turn.
  static constexpr std::size_t RECOGNITION_THREADS = 2;
  ~Dispatcher();

  // False (and no reply) when `name` is not a command: the transport answers
  // with not_found(name). True otherwise; `respond` then runs exactly once.
  bool dispatch(std::string_view name, CallBody body, Respond respond);

  // Runs a call to completion and returns its reply (the not-found reply for an
  // unknown name). Synchronous commands run on the calling thread, so this must
  // not be called from the command worker itself.
  Reply call(std::string_view name, CallBody body);

  // "Command <name> not found", as a JSON string.
  static Reply not_found(std::string_view name);

  const core::Registry& registry() const { return registry_; }
  Services& services() { return services_; }
  // Waits until every command dispatched so far has answered.
  void drain();
  // Commands queued for the command worker that it has not started yet.
  std::size_t commands_waiting() const { return worker_.waiting(); }

 private:
  void cancel_file_work_for(const core::CommandSpec& spec);
  Reply run_sync(const core::CommandSpec& spec, std::string_view name, CallBody body, core::CancelToken arrival);
  Reply run_async(const core::CommandSpec& spec, std::string_view name, CallBody body, core::CancelToken arrival);

  core::ThreadPool& pool_for(const core::CommandSpec& spec);
  core::ThreadPool& sync_worker_for(const core::CommandSpec& spec);

  core::Registry registry_;
  Services& services_;
  core::SerialWorker worker_;
  core::SerialWorker lock_worker_;  // "lock" only
  core::SerialWorker status_worker_;  // "app_status" only
  core::SerialWorker file_worker_;  // long file work: backup, verify, password change, exports
  core::ThreadPool pool_;
  core::ThreadPool recognition_pool_;
};

// The argument keys of a command that hold a password ("setup", "unlock",
// "set_remember_signin", "change_master_password"); empty for the others.
std::span<const std::string_view> secret_keys_of(std::string_view command);

// Overwrites the stack below the caller with zeros, so a password or record
// text that passed through stack frames that have returned leaves no copy there.
void burn_stack();

// Builds the registry with every command body that this build carries.
core::Registry build_registry();

}  // namespace lark::shell
