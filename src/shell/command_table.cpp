/*
 * Lists each command the shell dispatches as a CommandSpec, built by one of three constexpr
 * helpers that fill its mode, vault policy, lock flag and failure fields. sync_cmd rows run in
 * Sync mode with no failure text. file_cmd rows are also Sync but set the trailing flag that
 * CommandSpec::file_work reads. async_cmd rows run in Async mode under VaultPolicy::None and carry
 * the message used when their task fails. The vector is rebuilt on every call, in the order
 * written.
 */
#include "shell/command_table.h"

namespace lark::shell {

using core::CommandSpec;
using core::Mode;
using core::VaultPolicy;

namespace {
// body_locks defaults to false, so a row such as sync_cmd("list_tags", Yes) takes no lock. The
// failure text is left empty, with_cause is false, and the last field keeps its default.
constexpr CommandSpec sync_cmd(std::string_view name, VaultPolicy vault, bool body_locks = false) {
  return CommandSpec{name, Mode::Sync, vault, body_locks, {}, false};
}
// Long file work, off the command worker (see CommandSpec::file_work).
constexpr CommandSpec file_cmd(std::string_view name, VaultPolicy vault, bool body_locks) {
  // Matches sync_cmd except for a seventh initializer set to true; body_locks has no default here,
  // so every file command states it.
  return CommandSpec{name, Mode::Sync, vault, body_locks, {}, false, true};
}
// The vault policy is fixed to None and body_locks to false; `with_cause` is set for
// export_journal_pdf and left off for the other async commands.
constexpr CommandSpec async_cmd(std::string_view name, std::string_view failure, bool with_cause) {
  return CommandSpec{name, Mode::Async, VaultPolicy::None, false, failure, with_cause};
}
// These short aliases let rows read as columns; Folder and Own are rare enough that their rows
// spell out VaultPolicy.
constexpr auto No = VaultPolicy::None;
constexpr auto Yes = VaultPolicy::Open;
}  // namespace

std::vector<CommandSpec> command_table() {
  // Rows are grouped by subsystem. The third argument of sync_cmd and file_cmd is body_locks, so
  // import_document takes the lock and list_documents does not.
  return {
      // Vault core
      sync_cmd("setup", No),
      sync_cmd("unlock", No),
      sync_cmd("remember_status", No),
      sync_cmd("set_remember_signin", No),
      async_cmd("unlock_remembered", "The unlock task failed.", false),
      sync_cmd("biometry_available", No),
      sync_cmd("get_remember_touchid", No),
      async_cmd("set_remember_touchid", "The Touch ID task failed.", false),
      file_cmd("create_backup", Yes, /*body_locks=*/true),
      sync_cmd("restore_backup", No),
      file_cmd("verify_backup", No, false),
      sync_cmd("get_auto_backup_dir", Yes),
      sync_cmd("set_auto_backup_dir", Yes),
      sync_cmd("get_auto_backup_status", VaultPolicy::Folder),
      file_cmd("change_master_password", Yes, /*body_locks=*/true),
      sync_cmd("list_removable_items", No),
      sync_cmd("erase_everything", No),
      // Session and desktop
      sync_cmd("lock", No),
      sync_cmd("quit_app", No),
      sync_cmd("app_status", No),
      sync_cmd("get_settings", Yes),
      sync_cmd("set_auto_lock_minutes", Yes),
      sync_cmd("get_service_periods", Yes),
      sync_cmd("set_service_periods", Yes),
      sync_cmd("reveal_path", No),
      sync_cmd("set_dock_badge", No),
      sync_cmd("take_pending_open_files", No),
      // Documents
      sync_cmd("create_document", Yes),
      sync_cmd("get_document", Yes),
      sync_cmd("update_document", Yes),
      sync_cmd("set_document_tags", Yes),
      sync_cmd("document_count", Yes),
      sync_cmd("list_documents", Yes),
      sync_cmd("list_tags", Yes),
      sync_cmd("category_counts", Yes),
      sync_cmd("toggle_featured_document", Yes),
      sync_cmd("list_featured_documents", Yes),
      sync_cmd("set_document_text", Yes),
      sync_cmd("document_text_status", Yes),
      sync_cmd("get_document_text", Yes),
      // Text recognition takes seconds a page: it runs on the pool, so other
      // commands are not held up and several pages are read at once.
      async_cmd("ocr_page", "Text extraction failed.", false),
      sync_cmd("condition_mentions", Yes),
      sync_cmd("copy_integrity_flags", Yes),
      sync_cmd("import_document", Yes, true),
      sync_cmd("read_document_blob", Yes, true),
      sync_cmd("read_source_preview", Yes, true),
      // Exports write a file per document: off the command worker, so pages
      // and status answer while they run ("lock" still stops them at once).
      file_cmd("export_document", Yes, /*body_locks=*/true),
      file_cmd("export_documents", Yes, /*body_locks=*/true),
      sync_cmd("delete_document", Yes, true),
      sync_cmd("quick_look_document", Yes, true),
      sync_cmd("share_document", Yes, true),
      sync_cmd("drag_document_out", Yes, true),
      async_cmd("export_journal_pdf", "PDF task failed", true),
      // Claims and benefits
      sync_cmd("list_conditions", Yes),
      sync_cmd("create_condition", Yes),
      sync_cmd("update_condition", Yes),
      sync_cmd("delete_condition", Yes),
      sync_cmd("set_condition_rating", Yes),
      sync_cmd("combined_rating", No),
      sync_cmd("get_rates_status", Yes),
      sync_cmd("apply_rates_pack", Yes),
      sync_cmd("monthly_pay", Yes),
      sync_cmd("bah_lookup", No),
      sync_cmd("get_pay_profile", Yes),
      sync_cmd("set_pay_profile", Yes),
      sync_cmd("get_claim_tracker", Yes),
      sync_cmd("set_claim_tracker", Yes),
      sync_cmd("get_symptom_tracker", Yes),
      sync_cmd("set_symptom_tracker", Yes),
      sync_cmd("create_symptom_entry", Yes),
      sync_cmd("list_symptom_entries", Yes),
      sync_cmd("update_symptom_entry", Yes),
      sync_cmd("delete_symptom_entry", Yes),
      sync_cmd("create_deadline", Yes),
      sync_cmd("list_deadlines", Yes),
      sync_cmd("set_deadline_done", Yes),
      sync_cmd("delete_deadline", Yes),
      sync_cmd("create_record_request", Yes),
      sync_cmd("list_record_requests", Yes),
      sync_cmd("set_record_request_status", Yes),
      sync_cmd("delete_record_request", Yes),
      sync_cmd("create_appointment", Yes),
      sync_cmd("list_appointments", Yes),
      sync_cmd("update_appointment", Yes),
      sync_cmd("delete_appointment", Yes),
      sync_cmd("export_appointment_ics", Yes, true),
      // Phone sync
      sync_cmd("sync_phone_start", No),
      sync_cmd("sync_phone_confirm", VaultPolicy::Own),
      sync_cmd("sync_phone_cancel", No),
  };
}

}  // namespace lark::shell
