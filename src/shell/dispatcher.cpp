// Name matching, argument reading, lock discipline and replies.
#include "shell/dispatcher.h"

#include <future>
#include <mutex>
#include <variant>

#include <openssl/crypto.h>

#include "core/error.h"
#include "sync/pairing.h"
#include "vault/state.h"

namespace lark::shell {

using core::AppError;
using core::Args;
using core::ArgError;
using core::Json;

namespace {

Args make_args(std::string_view name, CallBody& body) {
  if (body.is_bytes) return Args::from_bytes_payload(std::string(name), std::move(body.bytes));
  Args args = Args::from_json_text(std::string(name), body.json);
  if (body.secrets) args.attach_secrets(body.secrets);
  return args;
}

// Takes a password-bearing call's secrets out of its text, in place.
void take_secrets(std::string_view name, CallBody& body) {
  auto keys = secret_keys_of(name);
  if (keys.empty() || body.is_bytes) return;
  body.secrets = std::make_shared<core::SecretArgs>(core::take_secret_strings(body.json, keys));
}

Reply error_reply(const AppError& e) { return Reply::error(core::dump_compact(core::serialize_app_error(e))); }
Reply arg_error_reply(const ArgError& e) { return Reply::error(core::dump_compact(Json(e.text))); }

Reply value_reply(core::Value v) {
  if (auto* bytes = std::get_if<core::Bytes>(&v)) return Reply::raw(std::move(*bytes));
  if (auto* text = std::get_if<core::JsonText>(&v)) return Reply::value(std::move(text->text));
  return Reply::value(core::dump_compact(std::get<Json>(v)));
}

AppError not_built(std::string_view name) {
  return core::internal_error("The command " + std::string(name) + " is not available in this build.");
}

// Reads every argument of a call and returns the body to run, or the reply that
// answers the call at once (an argument error, or a command not built).
std::variant<core::Body, Reply> read_call(const core::Registry& registry, std::string_view name, CallBody& body) {
  const core::Reader* reader = registry.reader(name);
  if (!reader) return error_reply(not_built(name));
  try {
    Args args = make_args(name, body);
    return (*reader)(args);
  } catch (const ArgError& e) {
    return arg_error_reply(e);
  } catch (const AppError& e) {
    return error_reply(e);
  }
}

// Whether a call that a "lock" overtook (the lock arrived after the call did
// and before it answered) answers "The vault is locked." in place of its
// result: every command that works on the vault, and the check of a backup
// file, so nothing read from the vault or from a source reaches the page after
// the lock. A finished password change or backup reports as it stands: the
// new password is in force and the file is written, lock or not.
bool withheld_after_lock(const core::CommandSpec& spec) {
  if (spec.name == "change_master_password" || spec.name == "create_backup") return false;
  return spec.vault != core::VaultPolicy::None || spec.name == "verify_backup";
}

}  // namespace

std::span<const std::string_view> secret_keys_of(std::string_view command) {
  static constexpr std::string_view kPassword[] = {"password"};
  static constexpr std::string_view kChange[] = {"currentPassword", "newPassword"};
  if (command == "setup" || command == "unlock" || command == "set_remember_signin") return kPassword;
  if (command == "change_master_password") return kChange;
  return {};
}

// Not inlined, so its frame lies below the caller's.
[[gnu::noinline]] void burn_stack() {
  volatile unsigned char area[64 * 1024];
  OPENSSL_cleanse(const_cast<unsigned char*>(area), sizeof area);
}

Dispatcher::Dispatcher(core::Registry registry, Services& services, std::size_t pool_threads,
                       std::size_t recognition_threads)
    : registry_(std::move(registry)), services_(services), pool_(pool_threads), recognition_pool_(recognition_threads) {}

core::ThreadPool& Dispatcher::pool_for(const core::CommandSpec& spec) {
  return spec.name == "ocr_page" ? recognition_pool_ : pool_;
}

Dispatcher::~Dispatcher() { drain(); }

void Dispatcher::cancel_file_work_for(const core::CommandSpec& spec) {
  // "lock" must not queue behind a long import or export, nor behind a read
  // that hangs: the lock is counted at once (the running file command stops
  // at its next chunk, and the session closes as soon as the AppState lock is
  // free), and the command itself runs on a worker of its own.
  if (spec.name == "lock") vault::ask_lock(services_.state);
  // Nor behind a phone sync that waits for a slow phone: "lock" and
  // "sync_phone_cancel" end a running exchange at once.
  if (spec.name == "lock" || spec.name == "sync_phone_cancel") sync::cancel_running_sync(services_.sync);
}

core::ThreadPool& Dispatcher::sync_worker_for(const core::CommandSpec& spec) {
  if (spec.name == "lock") return lock_worker_;
  if (spec.name == "app_status") return status_worker_;
  if (spec.file_work) return file_worker_;
  return worker_;
}

void Dispatcher::drain() {
  lock_worker_.wait_idle();
  status_worker_.wait_idle();
  file_worker_.wait_idle();
  worker_.wait_idle();
  pool_.wait_idle();
  recognition_pool_.wait_idle();
}

Reply Dispatcher::not_found(std::string_view name) {
  return Reply::error(core::dump_compact(Json("Command " + std::string(name) + " not found")));
}

bool Dispatcher::dispatch(std::string_view name, CallBody body, Respond respond) {
  const core::CommandSpec* spec = registry_.spec(name);
  if (!spec) return false;
  const core::CancelToken arrival = services_.state.file_work.token();
  cancel_file_work_for(*spec);
  take_secrets(spec->name, body);
  auto task = [this, spec, arrival, body = std::move(body), respond = std::move(respond)]() mutable {
    Reply r = spec->mode == core::Mode::Async ? run_async(*spec, spec->name, std::move(body), arrival)
                                              : run_sync(*spec, spec->name, std::move(body), arrival);
    burn_stack();
    respond(std::move(r));
    burn_stack();
  };
  if (spec->mode == core::Mode::Async) {
    pool_for(*spec).post(std::move(task));
  } else {
    sync_worker_for(*spec).post(std::move(task));
  }
  return true;
}

Reply Dispatcher::call(std::string_view name, CallBody body) {
  const core::CommandSpec* spec = registry_.spec(name);
  if (!spec) return not_found(name);
  const core::CancelToken arrival = services_.state.file_work.token();
  cancel_file_work_for(*spec);
  take_secrets(spec->name, body);
  if (spec->mode == core::Mode::Async) {
    std::promise<Reply> p;
    auto f = p.get_future();
    pool_for(*spec).post([&, spec] {
      Reply r = run_async(*spec, spec->name, std::move(body), arrival);
      burn_stack();
      p.set_value(std::move(r));
    });
    return f.get();
  }
  Reply r = run_sync(*spec, spec->name, std::move(body), arrival);
  burn_stack();
  return r;
}

Reply Dispatcher::run_sync(const core::CommandSpec& spec, std::string_view name, CallBody body,
                           core::CancelToken arrival) {
  // 1. Every argument, before any lock.
  auto read = read_call(registry_, name, body);
  if (auto* early = std::get_if<Reply>(&read)) return std::move(*early);
  core::Body run = std::move(std::get<core::Body>(read));

  // 2. The lock and the open-vault check, 3. the body, 4. release.
  core::Ctx ctx{services_.state, services_.queue, services_.sync, services_.platform, nullptr, arrival};
  std::unique_lock<vault::SessionMutex> lock(services_.state.mu, std::defer_lock);
  const bool dispatcher_locks =
      !spec.body_locks && (spec.vault == core::VaultPolicy::Open || spec.vault == core::VaultPolicy::Folder);
  std::optional<core::Value> result;
  std::optional<AppError> failure;
  if (dispatcher_locks) {
    lock.lock();
    auto& s = services_.state.session;
    if ((spec.vault == core::VaultPolicy::Open && !s.is_open()) ||
        (spec.vault == core::VaultPolicy::Folder && !s.data_dir)) {
      lock.unlock();
      return error_reply(core::locked_error());
    }
    ctx.session = &s;
  }
  try {
    result = run(ctx);
  } catch (const AppError& e) {
    failure = e;
  } catch (const std::exception& e) {
    failure = core::internal_error(e.what());
  } catch (...) {
    failure = core::internal_error("Unexpected failure.");
  }
  if (lock.owns_lock()) lock.unlock();

  // A lock that arrived meanwhile wins: what the call found is not answered.
  if (result && arrival.cancelled() && withheld_after_lock(spec)) {
    result.reset();
    failure = core::locked_error();
  }

  // 5. The reply, built outside the lock.
  if (failure) return error_reply(*failure);
  return value_reply(std::move(*result));
}

Reply Dispatcher::run_async(const core::CommandSpec& spec, std::string_view name, CallBody body,
                            core::CancelToken arrival) {
  auto read = read_call(registry_, name, body);
  if (auto* early = std::get_if<Reply>(&read)) return std::move(*early);
  core::Body run = std::move(std::get<core::Body>(read));
  core::Ctx ctx{services_.state, services_.queue, services_.sync, services_.platform, nullptr, arrival};
  try {
    return value_reply(run(ctx));
  } catch (const AppError& e) {
    return error_reply(e);
  } catch (const std::exception& e) {
    std::string text(spec.async_failure_text);
    if (spec.async_failure_with_cause) text += std::string(": ") + e.what();
    return error_reply(core::internal_error(text));
  } catch (...) {
    std::string text(spec.async_failure_text);
    if (spec.async_failure_with_cause) text += ": unknown failure";
    return error_reply(core::internal_error(text));
  }
}

}  // namespace lark::shell
