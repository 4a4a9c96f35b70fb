// The records side of a sync run: the desktop's manifest, the want computed
// from a phone's manifest, the staging of the phone's rows, and the
// merge of the staged rows and tombstones into the vault in one transaction.
//
// Everything a phone sends is checked before it is used (see sync_rows/tables.h);
// a refusal throws mobile::SyncError and leaves the vault as it was. Database
// failures throw mobile::SyncError "database: " and the engine's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/error.h"
#include "mobile/error.h"
#include "mobile/msg.h"
#include "sync_rows/tables.h"
#include "vault/db.h"

namespace lark::sync {

// Runs `fn`, turning the vault layer's database errors (AppError) into the sync
// failure "database: " and the engine's text.
template <class F>
auto database_step(F&& fn) -> decltype(fn()) {
  try {
    return fn();
  } catch (const core::AppError& e) {
    std::string text = e.message;
    constexpr std::string_view kPrefix = "Database error: ";
    if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
    throw mobile::SyncError("database: " + text);
  }
}

// A row the run left out, for a limit it breaks or a file another document
// holds; the rest of the run goes on without it. A phone row is not merged; a
// desktop row the phone could not take is not sent (its reason then begins
// "not sent: ").
struct RefusedRow {
  std::string table;
  std::string uid;     // empty when the row's text was dropped before its uid was seen
  std::string reason;  // "row too large", "too many tags in row of documents", …
  bool operator==(const RefusedRow&) const = default;
};

struct MergeStats {
  std::vector<std::string> blob_paths;  // of rows inserted or updated, in merge order
  std::uint64_t inserted = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;
  std::uint64_t kept = 0;  // phone tombstones not applied: the desktop's or the phone's row is newer
  // (table, uid) of the rows the merge wrote in a version of its own, dated
  // after the phone's (a condition renamed, a journal entry that follows
  // that rename, a document that keeps its file), in merge order: the phone
  // gets them back in the same run, before any other row of their table.
  std::vector<std::pair<std::string, std::string>> changed;
  // The file paths that rows named before the merge and none names after it
  // (a document the phone deleted, or pointed at another file): their files
  // go once the merge has committed.
  std::vector<std::string> dropped_files;
  // The rows left out one by one (see RefusedRow), in the order met.
  std::vector<RefusedRow> refused;
};

// The file a staging database keeps its rows in, removed when it goes (the
// database closed first). Move-only.
class StagingFile {
 public:
  StagingFile() = default;
  explicit StagingFile(std::filesystem::path path) : path_(std::move(path)) {}
  StagingFile(StagingFile&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  StagingFile& operator=(StagingFile&& o) noexcept;
  StagingFile(const StagingFile&) = delete;
  StagingFile& operator=(const StagingFile&) = delete;
  ~StagingFile();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The rows a phone sent in one run, before the merge.
struct Staging {
  StagingFile file;  // none: `db` is in memory
  vault::Db db;      // full schema
  // (table, row uid, foreign-key column) -> the uid the phone's row points to.
  // Resolved against the vault at merge time, so a parent the desktop already
  // has is found even when the phone did not send it again.
  std::map<std::tuple<std::string, std::string, std::string>, std::string> parent_uids;
  // (table, row uid) -> the columns the phone's row carried, one bit per
  // column of the table's registry entry. A column left out keeps the
  // desktop's value when the row updates one.
  std::map<std::pair<std::string, std::string>, std::uint64_t> carried;
  std::size_t rows = 0;
  std::string latest_time;  // the latest time accepted in this run
  // A document's file path as the phone names it -> where the desktop keeps
  // that file, where that is a name of the desktop's own (phone_file_home);
  // a path left out is kept as it is.
  std::map<std::string, std::string> file_homes;
  // (table, row uid) of the rows whose file path was so replaced.
  std::set<std::pair<std::string, std::string>> moved_files;
  // The time of each condition the phone holds, from its manifest.
  std::map<std::string, std::string> phone_condition_times;
  // The conditions the phone holds under one of their own passing names in
  // the version the desktop holds too (uid -> that time): the merge dates the
  // desktop's version after it, so the phone takes the real name back.
  std::map<std::string, std::string> passing_ties;
  // The rows stage_row refused for a limit they break.
  std::vector<RefusedRow> refused;
  // The insert statement's text for each table and set of columns present.
  std::map<std::pair<const SyncTable*, std::uint64_t>, std::string> insert_sql;
};

mobile::Manifest build_manifest(vault::Db& vault);

// Checks the phone's manifest (uids, times, size) and lists, per table, the
// uids the desktop lacks or holds older, each once, in the phone's order.
mobile::Want compute_want(vault::Db& vault, const mobile::Manifest& peer);

// A new staging database holding the phone's tombstones (checked). With a
// `folder` (the vault's), its rows live in a file there under a temporary
// name (vault::is_temporary_blob_name: the next unlock removes one a crash
// leaves), encrypted under a key of its own that is never stored, with a
// small page cache, so memory stays the same whatever the phone sends; the
// file goes with the Staging. Without one, in memory.
Staging open_staging(const std::vector<mobile::TombstoneEntry>& tombstones, const std::filesystem::path& folder = {});

// Checks one row from the phone and stages it; a table outside the registry is
// ignored. A document's file path that the desktop does not store under is
// staged as the path of its own (phone_file_home), noted in `file_homes`.
// A row that breaks a limit the desktop's commands keep (a text longer than
// its column's, a tag too long, too many tags) is not staged but noted in
// `refused`: false then.
bool stage_row(Staging& staging, mobile::Row row);

// Runs inside the merge's transaction just before it commits, with the merge's
// result; what it throws rolls the merge back.
using BeforeCommit = std::function<void(const MergeStats&)>;

// Whether the file at a blob path will be there once the merge commits (it
// was received in this run, or is on disk already).
using FileAvailable = std::function<bool(const std::string& rel)>;

// Merges the staged tombstones and rows into the vault in one transaction,
// with the sync triggers taken out meanwhile; on any failure it is rolled back.
//
// A phone row that updates a document which names a file never takes that
// file away: a row that leaves the file out, sends it empty, or names another
// file that is not available (`file_available`; none: every file counts as
// available) keeps the desktop's file and the columns that describe it
// (original file name, type, size).
//
// Condition names stay unique on both sides: a phone condition whose name
// another condition keeps (the desktop's, or one the phone sent earlier in
// the run) takes "<name> (phone)", or "<name> (phone 2)" and on, the first
// that no condition holds on either side; the journal entries linked to it
// that name it by text follow, as a rename on the desktop does.
//
// A document whose file path the desktop replaced (Staging::moved_files) is
// a row the merge changes too, and so is a condition that carries a name of
// the passing form (passing_name_uid), whatever uid it names, unless the
// desktop holds that very name for it: a passing name of its own uid keeps
// the desktop's name; one of another condition's uid takes the name the
// desktop held for that condition before the merge (the phone's user moved
// the name it showed); else it keeps the desktop's name, or takes one of the
// desktop's own when the desktop does not hold it. The journal entries the
// phone sent naming it by that passing name follow.
//
// A phone's deletion is not applied when the phone sent a version of that
// row newer than the deletion (the row came back there), as when the
// desktop's row is newer; build_manifest likewise leaves out the desktop's
// deletions of rows it holds again in a newer version.
//
// A row the merge changes so is dated two thousandths of a second after the
// newer of the two versions it merged (the phone's, as it is newer), not by
// this machine's clock, and is listed in `changed`, so that the phone takes
// the desktop's version and still any edit its user makes afterwards. A
// desktop condition dated one thousandth after the phone's version of it
// (Staging::phone_condition_times) is dated one more later, so a version
// fits between the two.
MergeStats merge_staging(vault::Db& vault, Staging& staging, const BeforeCommit& before_commit = {},
                         const FileAvailable& file_available = {});

}  // namespace lark::sync
