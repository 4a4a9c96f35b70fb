// Sending and receiving a Manifest, a Want or a Row of any size.
//
// The single message is sent whenever its text fits MAX_MSG_JSON_BYTES, so a
// peer that knows only the single forms keeps working for every vault it could
// sync before. A larger one is cut into continuation parts (mobile/msg.h): a
// manifest or want list into ManifestParts or WantParts ending with the final
// Manifest or Want, a row into RowParts carrying its "cols" text in pieces.
//
// Receivers bound what they collect: a manifest or want list of more than
// `max_entries` entries (each message and each table name counting as one too),
// or a row text longer than `max_bytes`, is refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "mobile/channel.h"
#include "mobile/msg.h"

namespace lark::mobile {

// The messages that carry `m`, each encoding within `limit` bytes. Throws
// SyncError("message too large for one frame") when a single entry cannot fit.
std::vector<Msg> split_manifest(const Manifest& m, std::size_t limit = MAX_MSG_JSON_BYTES);
std::vector<Msg> split_want(const Want& w, std::size_t limit = MAX_MSG_JSON_BYTES);
// Throws SyncError("encode: …") for text that is not valid UTF-8.
std::vector<Msg> split_row(const Row& r, std::size_t limit = MAX_MSG_JSON_BYTES);

inline constexpr std::size_t DEFAULT_MAX_LIST_ENTRIES = 2'000'000;
inline constexpr std::size_t DEFAULT_MAX_ROW_BYTES = 16 * 1024 * 1024;

// send_msg for each message of the split.
void send_manifest(Channel& ch, const Manifest& m);
void send_want(Channel& ch, const Want& w);
void send_row(Channel& ch, const Row& r);

// Reads ManifestParts up to the final Manifest and joins them. Any other
// message fails with "expected manifest"; too many entries with "manifest too large".
Manifest recv_manifest(Channel& ch, std::size_t max_entries = DEFAULT_MAX_LIST_ENTRIES);
// The same for a want list: "expected want list", "want list too large".
Want recv_want(Channel& ch, std::size_t max_entries = DEFAULT_MAX_LIST_ENTRIES);

// Joins the RowParts of one row. Failures throw SyncError: "row too large",
// "unexpected message mid-row: " + the message (a part of another table, or any
// other message while a row is open), "decode: " + the reader's text.
class RowAssembler {
 public:
  explicit RowAssembler(std::size_t max_bytes = DEFAULT_MAX_ROW_BYTES) : max_bytes_(max_bytes) {}
  // The finished row at the last part, else nothing.
  std::optional<Row> add(RowPart part);
  // True while a row has parts but not its last one; the caller must not accept
  // another kind of message then.
  bool in_progress() const { return table_.has_value(); }

 private:
  std::size_t max_bytes_;
  std::optional<std::string> table_;
  std::string text_;
};

}  // namespace lark::mobile
