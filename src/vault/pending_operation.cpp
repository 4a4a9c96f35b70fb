// The record of a whole-vault operation under way, and settling it at start.
#include "vault/pending_operation.h"

#include <sys/stat.h>

#include <exception>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/hex.h"
#include "core/path_text.h"
#include "vault/backup.h"
#include "vault/backup_temporaries.h"
#include "vault/location.h"
#include "vault/unfinished_change.h"

namespace lark::vault {

namespace fs = std::filesystem;

namespace {

using SettleFunction = std::optional<std::string> (*)(const fs::path&, const core::Json&, const SettleEnvironment&);

struct Settler {
  std::string_view operation;
  SettleFunction settle;
};

constexpr Settler kSettlers[] = {
    {"setup", settle_setup},
    {"erase", settle_erase},
    {"restore", settle_restore},
};

}  // namespace

void remove_temporaries_of(const fs::path& folder, std::initializer_list<std::string_view> final_names) {
  std::error_code ec;
  bool removed = false;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code st;
    if (!it->is_regular_file(st) || it->is_symlink(st)) continue;
    for (auto final_name : final_names) {
      if (core::is_temporary_name_of(name, final_name) && core::file_ops().unlink(it->path().c_str()) == 0) {
        removed = true;
      }
    }
  }
  if (removed) {
    try {
      core::fsync_folder(folder);
    } catch (const core::AppError&) {
    }
  }
}

core::Json path_to_json(const fs::path& p) {
  if (core::is_valid_utf8(p.native())) return core::Json(p.native());
  core::Json j = core::Json::object();
  j["hex"] = core::hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(p.native().data()), p.native().size()));
  return j;
}

fs::path path_from_json(const core::Json& j) {
  if (j.is_string()) return fs::path(j.get<std::string>());
  if (j.is_object() && j.contains("hex") && j["hex"].is_string()) {
    auto bytes = core::hex_decode(j["hex"].get<std::string>());
    return fs::path(std::string(bytes.begin(), bytes.end()));
  }
  throw core::data_format_error("a path in the pending operation is neither text nor bytes");
}

void write_pending_operation(const fs::path& app_folder, const PendingOperation& op) {
  core::Json j = core::Json::object();
  j["operation"] = op.operation;
  for (auto it = op.details.begin(); it != op.details.end(); ++it) j[it.key()] = it.value();
  core::create_folders_durably(app_folder);
  core::write_file_durably(app_folder / PENDING_OPERATION_FILE, core::dump_pretty(j), 0600);
}

std::optional<PendingOperation> read_pending_operation(const fs::path& app_folder) {
  const fs::path file = app_folder / PENDING_OPERATION_FILE;
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return std::nullopt;
  PendingOperation op;
  try {
    core::Json j = core::parse_strict(read_utf8_file(file));
    if (j.is_object() && j.contains("operation") && j["operation"].is_string()) {
      op.operation = j["operation"].get<std::string>();
      j.erase("operation");
      op.details = std::move(j);
    }
  } catch (const std::exception&) {
    op.operation.clear();
  }
  return op;
}

void clear_pending_operation(const fs::path& app_folder) {
  core::remove_file_durably(app_folder / PENDING_OPERATION_FILE);
}

std::optional<std::string> settle_pending_operation(const fs::path& app_folder, const SettleEnvironment& env) {
  std::optional<std::string> refusal;
  try {
    if (auto op = read_pending_operation(app_folder)) {
      bool known = false;
      for (const auto& s : kSettlers) {
        if (s.operation != op->operation) continue;
        known = true;
        refusal = s.settle(app_folder, op->details, env);
      }
      // A record nothing here can act on (damaged by hand) describes no
      // change this build could finish.
      if (!known) clear_pending_operation(app_folder);
    }
  } catch (const std::exception&) {
    if (!refusal) {
      refusal = "Larkspindle could not finish what it was doing when it last stopped. Check that its folder " +
                lossy_utf8(app_folder.native()) + " can be written, then try again.";
    }
  }
  try {
    // Temporary files of our own small files that a crash left before their rename.
    remove_temporaries_of(app_folder, {PENDING_OPERATION_FILE, "location.json"});
    remove_left_temporaries(app_folder);
    if (auto dir = read_location_pointer(app_folder)) remove_unused_restore_staging(app_folder, *dir);
  } catch (const std::exception&) {
  }
  return refusal;
}

RecordedVault settle_and_find_vault(const SettleEnvironment& env) {
  const fs::path app = get_app_folder();
  std::lock_guard change_guard(key_change_mutex());
  auto refusal = settle_pending_operation(app, env);
  RecordedVault out;
  out.dir = read_location_pointer(app);
  out.initialized = out.dir && (vault_exists(*out.dir) || refusal);
  return out;
}

}  // namespace lark::vault
