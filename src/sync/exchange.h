// One sync run with a paired phone, over its encrypted channel.
//
// The order on the wire: the phone sends its manifest and the desktop answers
// with its own; the phone sends its want list and the desktop answers with its
// own; the phone sends the rows (and each document's file in base64 chunks
// right after its row) that the desktop wanted, then DoneSending; the desktop
// merges them into the vault; then the desktop sends the rows and files the
// phone wanted, then DoneSending. A manifest, want list or row too large for
// one message travels in continuation parts (mobile/continuation.h); a phone
// that only speaks the single forms is served unchanged as long as they fit.
//
// What the run guarantees:
//   - Until the merge commits the vault is untouched. Received files are
//     streamed, as they arrive, into temporary blob files in the vault's
//     encrypted format, created exclusively beside their final place; they are
//     renamed into place inside the merge's transaction, and removed when the
//     run fails at any point before its commit. A file already present is never
//     replaced.
//   - Memory and disk stay bounded (ExchangeLimits): rows, row text, one file,
//     all files. Passing a bound ends the run with a failure text naming it.
//   - The whole run has one deadline, which grows with what the two sides
//     announce (manifest and want entries, the sizes of the files) and with
//     the text of every row as it moves either way, so a phone that trickles
//     cannot hold the vault for ever: "sync timed out".
//   - A phone row that breaks a limit the desktop's commands keep (a text, a
//     tag, the number of tags, the row bound) or names the file of another
//     document is left out alone and listed in MergeStats::refused; the rest
//     of the run goes on. A desktop row that the phone could not take (one
//     stored before those bounds) is not sent, and listed there too.
//   - ExchangeCancel ends the run from another thread at once, even while it
//     waits for the phone: "sync cancelled". The vault is then as the step
//     that was cut left it (untouched before the merge commits).
//   - A wanted uid is served once; a wanted row the desktop no longer has is
//     skipped; a row whose local file is missing is sent without chunks.
//   - The rows the merge wrote in a version of its own (a phone condition
//     renamed because the desktop holds its name, the journal entries that
//     follow it, a document that keeps its file or whose file the desktop
//     keeps under a name of its own) go back to the phone in the same run,
//     wanted or not.
//   - Conditions go to the phone in two rounds, so that a phone that keeps
//     condition names unique and applies rows one by one in the order they
//     arrive can take any renames, swaps and cycles of names: first each
//     condition the phone holds in an older version under a name made from
//     its uid that no condition here or among the rows the phone sent holds
//     (passing_condition_name), dated one thousandth before its final
//     version; then every condition under its own name. No new message is
//     needed, and the passing names are never stored here: a phone that took
//     the first round only (the run was cut) sends them back, and the merge
//     keeps the desktop's names; one its user moved to another condition
//     stands for the name it replaced there (see merge_staging).
//   - The rows received wait for the merge in a staging database file beside
//     the vault, encrypted under a key of its own (open_staging), so the
//     desktop's memory does not grow with them.
//   - The desktop's want list also asks for the conditions the phone holds
//     in an older version or in the same version as here, for their names
//     alone (a name typed on the phone that a later change here overtook): a
//     passing name differs from those too. Those rows are not merged; but one
//     that holds its own passing name in the version the desktop holds (a
//     restore or a clock that jumped here dated the desktop's version like
//     the passing one) makes the merge date the desktop's version after it,
//     so the real name goes back to the phone in the same run.
//   - A document file the phone names by a path the desktop never stores a
//     file under (is_protocol_blob_path but not is_rel_blob_path) is received
//     under a name of the desktop's own (phone_file_home).
//   - The run succeeds only when the phone, after the desktop's DoneSending,
//     ends the connection (or lets the short wait for that run out); one that
//     resets it has refused what it was sent.
//
// Failures throw mobile::SyncError with the sync core's texts (see
// mobile/error.h). run_exchange expects to be the only user of the vault
// connection meanwhile: the caller holds the AppState lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>

#include "core/cancel.h"
#include "mobile/channel.h"
#include "mobile/continuation.h"
#include "sync/merge.h"
#include "vault/db.h"

namespace lark::sync {

// The most base64 text one BlobChunk carries (36,000 bytes of the file).
inline constexpr std::size_t BLOB_CHUNK_CHARS = 48000;

// Bounds of one run. The defaults are the production values; tests shorten
// the time limits.
struct ExchangeLimits {
  std::size_t max_rows = MAX_SYNC_ROWS;                      // rows received
  std::size_t max_row_bytes = mobile::DEFAULT_MAX_ROW_BYTES;  // one row's JSON text
  std::uint64_t max_total_row_bytes = 256ull << 20;          // all rows' JSON text
  std::uint64_t max_file_bytes = 1ull << 30;                 // one received file
  std::uint64_t max_total_file_bytes = 4ull << 30;           // all received files
  // The deadline: base_time, plus time_per_entry for every manifest and want
  // entry of both sides, plus one second per min_bytes_per_second of the files
  // announced (the received documents' sizes, the files the desktop sends)
  // and of the rows' messages, received or sent, each as it moves.
  std::chrono::milliseconds base_time{std::chrono::minutes(2)};
  std::chrono::microseconds time_per_entry{2000};
  std::uint64_t min_bytes_per_second = 256 * 1024;
  // After its DoneSending the desktop waits this long at most for the phone
  // to end the connection; a phone that resets it instead (its merge of what
  // it was sent failed) fails the run.
  std::chrono::milliseconds close_wait{std::chrono::seconds(3)};
  // The clock the deadline, the per-frame time-outs and the close wait are
  // read against: the steady clock when empty; tests move a clock of their own.
  mobile::FrameNow clock;
};

// Lets another thread end a run. Thread-safe.
class ExchangeCancel {
 public:
  // `token` also ends the run once cancelled (the vault's file-work token,
  // cancelled the moment "lock" arrives).
  explicit ExchangeCancel(core::CancelToken token = {}) : token_(token) {}

  // Ends the run: it fails with "sync cancelled" at its next step, and a read
  // or write in progress wakes at once.
  void cancel();
  bool cancelled() const;

  // The run's channel, so cancel() can wake it (run_exchange sets and clears it).
  void attach(mobile::Channel* channel);

 private:
  core::CancelToken token_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mu_;
  mobile::Channel* channel_ = nullptr;
};

// Runs one exchange on `channel` with the open vault and returns what the
// merge changed. `vault_dir` and `key` (32 bytes) are the session's.
MergeStats run_exchange(mobile::Channel& channel, vault::Db& vault, const std::filesystem::path& vault_dir,
                        std::span<const std::uint8_t> key, const ExchangeLimits& limits = {},
                        ExchangeCancel* cancel = nullptr);

}  // namespace lark::sync
