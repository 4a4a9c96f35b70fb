// The rows of the synced tables as the exchange sends them, and the check that
// keeps every row a command stores one the exchange carries both ways.
//
// The exchange bounds a row by the length of its "cols" text
// (mobile::row_text_size, at most mobile::DEFAULT_MAX_ROW_BYTES) and a
// document by its number of tags (vault::MAX_TAGS_PER_DOCUMENT). The commands
// count a row they write the same way, on the row as stored and read back by
// the very code the exchange sends it with, so escapes are counted as sent: a
// quote takes two bytes, a control character up to six.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mobile/continuation.h"
#include "mobile/msg.h"
#include "sync_rows/tables.h"
#include "vault/db.h"

namespace lark::sync {

// The row `uid` of `t` as the exchange sends it: "sync_uid", "updated_at" and
// the table's columns, a parent as "__fk__" + column holding the parent's uid
// (null when it has none), and for a document "__tags__", its tag names.
// Nothing when the vault holds no such row. Database failures throw AppError.
std::optional<mobile::Row> read_synced_row(vault::Db& db, const SyncTable& t, const std::string& uid);

// Why the exchange refuses `row` ("row too large", "too many tags in row of
// documents"), or nothing when it carries it.
std::optional<std::string> row_refusal(const mobile::Row& row, std::size_t max_row_bytes = mobile::DEFAULT_MAX_ROW_BYTES);

// Refuses the stored row `id` of the synced table `table` when the exchange
// could not carry it: kind "validation", "This journal entry is too large to
// sync with a phone: its text takes 18,874,470 bytes when sent, and the limit
// is 16,777,216.". Nothing for a row that is not there.
void check_row_fits(vault::Db& db, std::string_view table, std::int64_t id);

// A write of synced rows that is kept only if every row it names fits: the
// writes run inside a savepoint (so also inside a caller's transaction),
// check() refuses a row as check_row_fits does, and a guard destroyed before
// release() undoes every write made since it began. A write that fails by
// itself keeps what it wrote before its failure, as it would without the
// guard: the caller releases the guard before passing that failure on.
class FittingWrite {
 public:
  explicit FittingWrite(vault::Db& db);
  ~FittingWrite();
  FittingWrite(const FittingWrite&) = delete;
  FittingWrite& operator=(const FittingWrite&) = delete;

  void check(std::string_view table, std::int64_t id) { check_row_fits(db_, table, id); }
  void release();

 private:
  vault::Db& db_;
  bool done_ = false;
};

// Runs `write`, which writes the row it returns (a record with an `id`) of
// `table`, keeping it only when that row fits.
template <class F>
auto write_fitting_row(vault::Db& db, std::string_view table, F&& write) {
  FittingWrite guard(db);
  auto record = [&] {
    try {
      return write();
    } catch (...) {
      guard.release();
      throw;
    }
  }();
  guard.check(table, record.id);
  guard.release();
  return record;
}

}  // namespace lark::sync
