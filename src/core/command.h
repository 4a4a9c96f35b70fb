// The contract between the dispatcher and the command bodies.
//
// A command is implemented as a Reader: it reads every argument from Args (the
// dispatcher calls it before taking any lock) and returns the Body, a closure
// that does the work. The dispatcher then takes the AppState lock if the table
// says so, runs the body, releases the lock, and only then turns the body's
// Value into the reply. Bodies report failures by throwing AppError.
//
// Each subsystem registers its readers from the file that owns their bodies:
//   reg.implement("get_document", [](const Args& a) {
//     auto id = a.i64("id");
//     return Body([id](Ctx& ctx) -> Value { ... ctx.vault() ... });
//   });
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/args.h"
#include "core/cancel.h"
#include "core/json.h"

namespace lark::vault {
struct AppState;
struct VaultSession;
}  // namespace lark::vault
namespace lark::shell {
struct OpenQueue;
}
namespace lark::sync {
struct SyncPhoneState;
}
namespace lark::platform {
struct Platform;
}

namespace lark::core {

// A JSON value already written as compact text (JsonWriter): the reply as is.
struct JsonText {
  std::string text;
};

// A successful result: a JSON value, or raw bytes (the page receives a buffer).
using Value = std::variant<Json, Bytes, JsonText>;

// Whether a command needs an open vault.
enum class VaultPolicy {
  None,    // works without a vault ("no")
  Open,    // refused with kind "locked" while no database is open ("yes")
  Folder,  // needs only the vault folder the session remembers ("vault folder")
  Own,     // the body refuses in its own words ("own check")
};

enum class Mode { Sync, Async };

// One row of the command table.
struct CommandSpec {
  std::string_view name;
  Mode mode = Mode::Sync;
  VaultPolicy vault = VaultPolicy::None;
  // True when the body takes the AppState lock itself (it releases it during file
  // work); the dispatcher then neither locks nor checks, and the body calls
  // vault::lock_open_session or does its own check.
  bool body_locks = false;
  // For asynchronous commands: the fixed text when the work cannot be joined.
  // "+cause" appends ": " and the failure's text.
  std::string_view async_failure_text = {};
  bool async_failure_with_cause = false;
  // For long file work (a backup, its verification, the password change,
  // the exports):
  // the call runs on a serial worker of its own, not on the command worker,
  // so commands sent meanwhile answer without waiting for its whole run. The
  // body takes the AppState lock itself, if at all, and only for what needs
  // the vault.
  bool file_work = false;
};

// The managed state and platform ports a body can reach (the framework's
// "app", "state", "queue" and "sync" parameters).
struct Ctx {
  vault::AppState& state;
  shell::OpenQueue& queue;
  sync::SyncPhoneState& sync;
  platform::Platform& platform;
  // Set while the dispatcher holds the AppState lock for this command.
  vault::VaultSession* session = nullptr;
  // Cancelled by a "lock" that arrives after this call did, also while the
  // call still waits for its turn on the command worker.
  CancelToken arrival;

  vault::VaultSession& vault() const { return *session; }
};

using Body = std::function<Value(Ctx&)>;
using Reader = std::function<Body(const Args&)>;

// The table of commands with the readers registered for them.
class Registry {
 public:
  explicit Registry(std::vector<CommandSpec> table);

  // Registers the reader of a command of the table; throws std::logic_error for
  // a name that is not in the table or is already implemented.
  void implement(std::string_view name, Reader reader);

  const CommandSpec* spec(std::string_view name) const;  // exact, case-sensitive
  const Reader* reader(std::string_view name) const;     // nullptr while not built
  const std::vector<CommandSpec>& table() const { return table_; }

 private:
  std::vector<CommandSpec> table_;
  std::map<std::string, Reader, std::less<>> readers_;
};

// Helpers for the common reply forms.
inline Value null_value() { return Json(nullptr); }
inline Value optional_text_value(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }

}  // namespace lark::core
