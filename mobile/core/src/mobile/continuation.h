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
#include <functional>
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
// The longest row either side takes, counted as row_text_size counts it. The
// desktop's commands refuse a record whose row would pass it, so every row
// they store is one the exchange carries both ways.
inline constexpr std::size_t DEFAULT_MAX_ROW_BYTES = 16 * 1024 * 1024;

// The length of the compact JSON text of `v` as send_msg writes it (escapes
// included: two bytes for a quote, a backslash, \b \f \n \r \t, six for any
// other control character; other text as its UTF-8 bytes), without writing it.
std::size_t json_text_size(const Json& v);
// The length of a row's "cols" text: what a RowAssembler collects for it, and
// so what the row bound counts.
inline std::size_t row_text_size(const Row& r) { return json_text_size(r.cols); }

// send_msg for each message of the split.
void send_manifest(Channel& ch, const Manifest& m);
void send_want(Channel& ch, const Want& w);
// `before_each`, when given, is told the length of each message's text just
// before that message is written.
void send_row(Channel& ch, const Row& r, const std::function<void(std::size_t)>& before_each = {});

// Reads ManifestParts up to the final Manifest and joins them. Any other
// message fails with "expected manifest"; too many entries with "manifest too large".
Manifest recv_manifest(Channel& ch, std::size_t max_entries = DEFAULT_MAX_LIST_ENTRIES);
// The same for a want list: "expected want list", "want list too large".
Want recv_want(Channel& ch, std::size_t max_entries = DEFAULT_MAX_LIST_ENTRIES);

// Joins the RowParts of one row. Failures throw SyncError: "row too large",
// "unexpected message mid-row: " + the message (a part of another table, or any
// other message while a row is open), "decode: " + the reader's text.
//
// With `drop_oversized`, a row past the bound is dropped instead of refused:
// the rest of its parts are read and let go, add() gives nothing for its last
// part, and take_dropped() then names it, so one row too large does not end
// the exchange.
class RowAssembler {
 public:
  explicit RowAssembler(std::size_t max_bytes = DEFAULT_MAX_ROW_BYTES, bool drop_oversized = false)
      : max_bytes_(max_bytes), drop_oversized_(drop_oversized) {}
  // The finished row at the last part, else nothing.
  std::optional<Row> add(RowPart part);
  // True while a row has parts but not its last one; the caller must not accept
  // another kind of message then.
  bool in_progress() const { return table_.has_value(); }

  // A row dropped for its size: its table, and its "sync_uid" when its text
  // showed one (else empty).
  struct Dropped {
    std::string table;
    std::string uid;
  };
  // The row dropped at the last add(), once.
  std::optional<Dropped> take_dropped();

 private:
  void look_for_uid(std::string_view text);

  std::size_t max_bytes_;
  bool drop_oversized_;
  std::optional<std::string> table_;
  std::string text_;
  // While a row is being dropped: the uid found so far, and the end of the
  // text seen, in which a key cut between two parts may begin.
  bool dropping_ = false;
  std::string dropped_uid_;
  std::string tail_;
  std::optional<Dropped> dropped_;
};

}  // namespace lark::mobile
