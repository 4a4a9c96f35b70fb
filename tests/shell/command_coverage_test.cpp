// The command table carries every command, and every command is built except
// the ones still listed here (this list only shrinks).
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "shell/command_table.h"
#include "shell/dispatcher.h"

namespace {

// The expected command names. A set ignores order and duplicates, so the size check below also
// catches a name typed twice here.
const std::set<std::string> kAllCommands = {
    "setup", "unlock", "remember_status", "set_remember_signin", "unlock_remembered", "biometry_available",
    "get_remember_touchid", "set_remember_touchid", "create_backup", "restore_backup", "verify_backup",
    "get_auto_backup_dir", "set_auto_backup_dir", "get_auto_backup_status", "change_master_password",
    "list_removable_items", "erase_everything", "lock", "quit_app", "app_status", "get_settings",
    "set_auto_lock_minutes", "get_service_periods", "set_service_periods", "reveal_path", "set_dock_badge",
    "take_pending_open_files", "create_document", "get_document", "update_document", "set_document_tags",
    "document_count", "list_documents", "list_tags", "category_counts", "toggle_featured_document",
    "list_featured_documents", "set_document_text", "document_text_status", "get_document_text", "ocr_page",
    "condition_mentions", "copy_integrity_flags", "import_document", "read_document_blob", "read_source_preview",
    "export_document", "export_documents", "delete_document", "quick_look_document", "share_document",
    "drag_document_out", "export_journal_pdf", "list_conditions", "create_condition", "update_condition",
    "delete_condition", "set_condition_rating", "combined_rating", "get_rates_status", "apply_rates_pack",
    "monthly_pay", "bah_lookup", "get_pay_profile", "set_pay_profile", "get_claim_tracker", "set_claim_tracker",
    "get_symptom_tracker", "set_symptom_tracker", "create_symptom_entry", "list_symptom_entries",
    "update_symptom_entry", "delete_symptom_entry", "create_deadline", "list_deadlines", "set_deadline_done",
    "delete_deadline", "create_record_request", "list_record_requests", "set_record_request_status",
    "delete_record_request", "create_appointment", "list_appointments", "update_appointment",
    "delete_appointment", "export_appointment_ics", "sync_phone_start", "sync_phone_confirm", "sync_phone_cancel",
};

// Commands whose bodies are not built yet. Remove a name when its body lands.
const std::set<std::string> kNotBuiltYet = {};

}  // namespace

TEST(CommandCoverage, TableHoldsExactlyTheCommands) {
  std::set<std::string> names;
  // insert reports false for a name already seen, so a duplicate entry in the table is named in
  // the failure.
  for (const auto& spec : lark::shell::command_table()) {
    EXPECT_TRUE(names.insert(std::string(spec.name)).second) << "listed twice: " << spec.name;
  }
  // Set equality flags both names missing from the table and names the table adds.
  EXPECT_EQ(names, kAllCommands);
  // 89 is the number of distinct names written in kAllCommands. A duplicate in that list would
  // shrink the set and fail here.
  EXPECT_EQ(kAllCommands.size(), 89u);
}

TEST(CommandCoverage, EveryCommandOutsideTheNotBuiltListHasABody) {
  auto reg = lark::shell::build_registry();
  for (const auto& name : kAllCommands) {
    // A command counts as built when the registry has an argument reader for it.
    const bool built = reg.reader(name) != nullptr;
    if (kNotBuiltYet.count(name)) {
      // The check runs both ways, so a name must leave kNotBuiltYet as soon as its body lands.
      // With the list empty, every command must have a body.
      EXPECT_FALSE(built) << name << " is built now: remove it from the not-built list";
    } else {
      EXPECT_TRUE(built) << name << " has no body";
    }
  }
}
