// One sync run with a paired phone: see exchange.h.
#include "sync/exchange.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <openssl/crypto.h>

#include "core/base64.h"
#include "core/durable_file.h"
#include "core/error.h"
#include "mobile/continuation.h"
#include "mobile/error.h"
#include "sync/received_files.h"
#include "sync_rows/row_fit.h"
#include "encrypted_files/blob.h"

namespace lark::sync {

namespace fs = std::filesystem;
using mobile::Json;
using mobile::Msg;
using mobile::SyncError;
using Clock = mobile::FrameClock;

void ExchangeCancel::cancel() {
  cancelled_.store(true, std::memory_order_release);
  std::lock_guard lock(mu_);
  if (channel_) channel_->abort();
}

bool ExchangeCancel::cancelled() const {
  return cancelled_.load(std::memory_order_acquire) || token_.cancelled();
}

void ExchangeCancel::attach(mobile::Channel* channel) {
  std::lock_guard lock(mu_);
  channel_ = channel;
  // A cancel that came before the channel was known still wakes it.
  if (channel_ && cancelled_.load(std::memory_order_acquire)) channel_->abort();
}

namespace {

constexpr std::size_t kChunkPlainBytes = BLOB_CHUNK_CHARS / 4 * 3;

std::size_t manifest_entries(const mobile::Manifest& m) {
  std::size_t n = m.tombstones.size();
  for (const auto& [name, list] : m.tables) n += 1 + list.size();
  return n;
}

std::size_t want_entries(const mobile::Want& w) {
  std::size_t n = 0;
  for (const auto& [name, list] : w.tables) n += 1 + list.size();
  return n;
}

// The overall deadline of a run, set on the channel (with the run's clock) so
// that no frame is waited for past it.
class Deadline {
 public:
  Deadline(mobile::Channel& ch, const ExchangeLimits& limits) : ch_(ch), limits_(limits) {
    ch_.set_clock(limits.clock);
    at_ = ch_.now() + limits.base_time;
    ch_.set_deadline(at_);
  }
  ~Deadline() {
    ch_.set_deadline(std::nullopt);
    ch_.set_clock({});
  }

  void add_entries(std::size_t n) {
    extend(std::chrono::duration_cast<Clock::duration>(limits_.time_per_entry * static_cast<std::int64_t>(n)));
  }
  void add_bytes(std::uint64_t n) {
    const double secs = static_cast<double>(n) / static_cast<double>(std::max<std::uint64_t>(1, limits_.min_bytes_per_second));
    extend(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(secs, 1e7))));
  }
  bool passed() const { return ch_.now() >= at_; }

 private:
  void extend(Clock::duration d) {
    at_ += d;
    ch_.set_deadline(at_);
  }
  mobile::Channel& ch_;
  const ExchangeLimits& limits_;
  Clock::time_point at_;
};

// ---- The run ----

class Run {
 public:
  Run(mobile::Channel& ch, vault::Db& db, const fs::path& dir, std::span<const std::uint8_t> key,
      const ExchangeLimits& limits, ExchangeCancel* cancel)
      : ch_(ch), db_(db), dir_(dir), key_(key), limits_(limits), cancel_(cancel), deadline_(ch, limits) {}

  MergeStats run() {
    const mobile::Manifest own = build_manifest(db_);
    deadline_.add_entries(manifest_entries(own));
    step();
    const mobile::Manifest peer = mobile::recv_manifest(ch_, list_bound());
    deadline_.add_entries(manifest_entries(peer));
    step();
    for (const auto& m : mobile::split_manifest(own)) mobile::send_msg(ch_, m);

    mobile::Want want = compute_want(db_, peer);
    want_condition_names(peer, want);
    deadline_.add_entries(want_entries(want));
    step();
    const mobile::Want peer_want = mobile::recv_want(ch_, list_bound());
    deadline_.add_entries(want_entries(peer_want));
    step();
    for (const auto& m : mobile::split_want(want)) mobile::send_msg(ch_, m);

    std::map<std::string, std::string> phone_conditions;  // uid -> the phone's time
    if (auto it = peer.tables.find("conditions"); it != peer.tables.end()) {
      for (const auto& e : it->second) phone_conditions[e.sync_uid] = e.updated_at;
    }
    MergeStats stats = receive_and_merge(peer.tombstones, phone_conditions);
    send_wanted_rows(peer_want, stats.changed, phone_conditions);
    ch_.await_peer_close(limits_.close_wait);
    stats.refused.insert(stats.refused.end(), unsent_.begin(), unsent_.end());
    return stats;
  }

 private:
  // Between two messages: a cancel or the deadline ends the run here.
  void step() const {
    if (cancel_ && cancel_->cancelled()) throw SyncError("sync cancelled");
    if (deadline_.passed()) throw SyncError("sync timed out");
  }

  std::size_t list_bound() const { return 2 * limits_.max_rows + 64; }

  // The conditions the phone holds in an older version, or in the same
  // version as here, are asked for as well, for their names alone. A name the
  // phone's user gave one of them that a later change here overtook is one
  // the desktop has never seen, and the phone keeps it until the first round
  // renames that condition, so a passing name sent before then must differ
  // from it. And a condition the phone holds under its passing name, dated
  // exactly like the desktop's version (a run cut after its first round,
  // then a restore or a clock that jumped here), is found no other way: no
  // side holds the newer version, so neither asks for the other's. These rows
  // are not merged (the desktop's version wins a tie).
  void want_condition_names(const mobile::Manifest& peer, mobile::Want& want) {
    auto it = peer.tables.find("conditions");
    if (it == peer.tables.end()) return;
    std::vector<std::string> asked;
    database_step([&] {
      auto q = db_.cached("SELECT updated_at, name FROM conditions WHERE sync_uid = ?1");
      for (const auto& [uid, ts] : it->second) {
        q->bind(1, uid);
        if (q->step() && !q->is_null(0) && is_sync_time(q->text(0)) && q->text(0) >= ts &&
            names_wanted_.emplace(uid, Held{q->text(0), q->is_null(1) ? std::string() : q->text(1)}).second) {
          asked.push_back(uid);
        }
        q->reset();
      }
    });
    if (asked.empty()) return;
    auto& list = want.tables["conditions"];
    list.insert(list.end(), asked.begin(), asked.end());
  }

  MergeStats receive_and_merge(const std::vector<mobile::TombstoneEntry>& tombstones,
                               const std::map<std::string, std::string>& phone_conditions) {
    Staging staging = open_staging(tombstones, dir_);
    staging.phone_condition_times = phone_conditions;
    // A row past the bound is dropped alone, and reported.
    mobile::RowAssembler parts(limits_.max_row_bytes, /*drop_oversized=*/true);
    ReceivedFiles files(dir_, key_, limits_);
    std::uint64_t row_bytes = 0;

    std::size_t rows = 0;
    // Every row's text, a dropped one's too, counts towards the bound of all
    // rows and lengthens the deadline as it arrives, as file bytes do.
    auto count_row_text = [&](std::size_t text_size) {
      row_bytes += text_size;
      if (row_bytes > limits_.max_total_row_bytes) throw SyncError("rows too large in total");
      deadline_.add_bytes(text_size);
    };
    auto take_row = [&](mobile::Row row) {
      if (++rows > limits_.max_rows) throw SyncError("too many rows");
      const SyncTable* t = find_sync_table(row.table);
      std::optional<std::string> rel;
      if (t && !t->blob_column.empty() && row.cols.is_object()) {
        auto it = row.cols.find(std::string(t->blob_column));
        if (it != row.cols.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
          rel = it->get<std::string>();
        }
        // The announced size lengthens the deadline, within the bound of one file.
        auto size = row.cols.find("file_size");
        if (rel && size != row.cols.end() && size->is_number_unsigned()) {
          deadline_.add_bytes(std::min<std::uint64_t>(size->get<std::uint64_t>(), limits_.max_file_bytes));
        }
      }
      if (t && t->name == "conditions" && row.cols.is_object()) {
        auto name = row.cols.find("name");
        const bool named = name != row.cols.end() && name->is_string();
        if (auto uid = row.cols.find("sync_uid"); uid != row.cols.end() && uid->is_string()) {
          if (auto asked = names_wanted_.find(uid->get<std::string>()); asked != names_wanted_.end()) {
            if (named) {
              const std::string& phone_name = name->get_ref<const std::string&>();
              older_names_[phone_name] = asked->first;
              auto time = row.cols.find("updated_at");
              if (is_passing_name_of(phone_name, asked->first) && phone_name != asked->second.name &&
                  time != row.cols.end() && time->is_string() &&
                  time->get_ref<const std::string&>() == asked->second.time) {
                // Held under its passing name in the version both sides
                // hold: the merge dates the desktop's version after it.
                staging.passing_ties[asked->first] = asked->second.time;
              }
            }
            return;  // asked for its name only
          }
        }
        if (named) phone_names_.insert(name->get<std::string>());
      }
      if (!stage_row(staging, std::move(row))) return;
      if (rel) {
        auto home = staging.file_homes.find(*rel);
        files.expect(*rel, home == staging.file_homes.end() ? *rel : home->second);
      }
    };

    for (;;) {
      step();
      auto got = mobile::recv_msg_held(ch_);
      if (const auto* view = std::get_if<mobile::BlobChunkView>(&got)) {
        // The common case: a file chunk decoded where it lies, no document built.
        if (!parts.in_progress() && files.add_in_place(*view)) continue;
        got = mobile::decode_held_msg(ch_);
      }
      Msg& m = std::get<Msg>(got);
      if (auto* part = std::get_if<mobile::RowPart>(&m)) {
        count_row_text(part->text.size());
        if (auto row = parts.add(std::move(*part))) take_row(std::move(*row));
        if (auto dropped = parts.take_dropped()) {
          if (++rows > limits_.max_rows) throw SyncError("too many rows");
          if (find_sync_table(dropped->table)) {
            if (!is_sync_uid(dropped->uid)) dropped->uid.clear();
            staging.refused.push_back({std::move(dropped->table), std::move(dropped->uid), "row too large"});
          }
        }
        continue;
      }
      if (parts.in_progress()) throw SyncError("unexpected message mid-row: " + mobile::render_msg(m));
      if (auto* row = std::get_if<mobile::Row>(&m)) {
        // Its message's text measures it (a few bytes more than the columns' own).
        const std::size_t n = ch_.last_text_size();
        count_row_text(n);
        if (n > limits_.max_row_bytes) {
          if (++rows > limits_.max_rows) throw SyncError("too many rows");
          const auto uid = row->cols.is_object() ? row->cols.find("sync_uid") : row->cols.end();
          const bool named = row->cols.is_object() && uid != row->cols.end() && uid->is_string() &&
                             is_sync_uid(uid->get_ref<const std::string&>());
          if (find_sync_table(row->table)) {
            staging.refused.push_back({row->table, named ? uid->get<std::string>() : std::string(), "row too large"});
          }
          continue;
        }
        take_row(std::move(*row));
      } else if (auto* chunk = std::get_if<mobile::BlobChunk>(&m)) {
        files.add(*chunk);
      } else if (std::holds_alternative<mobile::DoneSending>(m)) {
        break;  // a file still without its last chunk is dropped
      } else {
        throw SyncError("unexpected message mid-transfer: " + mobile::render_msg(m));
      }
    }

    step();
    MergeStats stats;
    try {
      stats = merge_staging(
          db_, staging,
          [&](const MergeStats& merged) {
            step();  // a cancel that came during the merge still leaves the vault as it was
            files.place(merged.blob_paths);
          },
          [&](const std::string& rel) { return files.available(rel); });
    } catch (...) {
      files.undo();
      throw;
    }
    remove_dropped_files(stats.dropped_files);
    stats.refused.insert(stats.refused.begin(), staging.refused.begin(), staging.refused.end());
    return stats;
  }

  // The files the committed merge left without a row. A failure here is no
  // failure of the run, and the removals are not synced (the phone waits
  // meanwhile): a file a crash brings back is one no row names, which the
  // next unlock removes.
  void remove_dropped_files(const std::vector<std::string>& rels) const {
    for (const auto& rel : rels) {
      if (!is_rel_blob_path(rel)) continue;  // only ever a file inside the vault's two folders
      const fs::path full = dir_ / rel;
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      core::file_ops().unlink(full.c_str());
    }
  }

  // ---- Sending ----

  void send(const Msg& m) {
    step();
    mobile::send_msg(ch_, m);
  }

  void send_wanted_rows(const mobile::Want& peer_want, const std::vector<std::pair<std::string, std::string>>& changed,
                        const std::map<std::string, std::string>& phone_conditions) {
    // Each uid once, tables in sync order; in each table first the rows the
    // merge changed, in merge order, then the phone's wants in its order.
    std::map<std::string_view, std::vector<std::string>> work;
    std::map<std::string_view, std::set<std::string>> seen;
    auto add = [&](std::string_view table, const std::string& uid) {
      if (seen[table].insert(uid).second) work[table].push_back(uid);
    };
    for (const auto& [table, uid] : changed) {
      if (const SyncTable* t = find_sync_table(table)) add(t->name, uid);
    }
    for (const auto& t : SYNC_TABLES) {
      auto it = peer_want.tables.find(std::string(t.name));
      if (it == peer_want.tables.end()) continue;
      for (const auto& uid : it->second) add(t.name, uid);
    }
    // The parents of every wanted row go too (conditions come first).
    database_step([&] {
      for (const auto& t : SYNC_TABLES) {
        if (!work.contains(t.name) || t.foreign_keys.empty()) continue;
        const std::vector<std::string> uids = work[t.name];
        for (const auto& fk : t.foreign_keys) {
          const std::string r(fk.table);
          auto q = db_.cached("SELECT r.sync_uid FROM " + r + " r JOIN " + std::string(t.name) + " t ON t." +
                              std::string(fk.column) + " = r.id WHERE t.sync_uid = ?1");
          for (const auto& uid : uids) {
            q->bind(1, uid);
            if (q->step() && !q->is_null(0)) add(fk.table, q->text(0));
            q->reset();
          }
        }
      }
    });

    // Condition names are unique on the phone, which applies rows one by one
    // in the order they arrive, and the desktop cannot know every name the
    // phone holds (names may have moved round in a cycle). So each condition
    // the phone holds in an older version first goes under a name no other
    // row can hold, made from its uid and dated one thousandth before its
    // final version; then every condition goes under its own name. By then
    // no row the phone keeps as it is holds a name sent here: it would be a
    // row both sides hold in the same version, or one the desktop deleted,
    // which the phone removes first.
    std::vector<std::pair<std::string, std::string>> passing;  // (uid, time) of the first round
    if (auto it = work.find("conditions"); it != work.end()) {
      database_step([&] {
        auto q = db_.cached("SELECT updated_at FROM conditions WHERE sync_uid = ?1");
        for (const auto& uid : it->second) {
          auto phone = phone_conditions.find(uid);
          if (phone == phone_conditions.end()) continue;  // new to the phone
          q->bind(1, uid);
          if (q->step() && !q->is_null(0) && is_sync_time(q->text(0)) && q->text(0) > phone->second) {
            passing.emplace_back(uid, shift_time(q->text(0), -1));
          }
          q->reset();
        }
      });
    }

    // A passing name no condition holds on either side: not here, nor
    // among the rows the phone sent, nor among the phone's names of the
    // conditions it holds older (a user may name a condition like another's
    // passing name). A condition may take the name it holds itself.
    std::set<std::string> taken = phone_names_;
    if (!passing.empty()) {
      database_step([&] {
        auto q = db_.prepare("SELECT name FROM conditions WHERE name IS NOT NULL");
        while (q.step()) taken.insert(q.text(0));
      });
    }
    for (const auto& t : SYNC_TABLES) {
      auto it = work.find(t.name);
      if (it == work.end()) continue;
      if (t.name == "conditions") {
        for (const auto& [uid, time] : passing) {
          std::string name = passing_condition_name(uid, [&](const std::string& candidate) {
            auto older = older_names_.find(candidate);
            return taken.contains(candidate) || (older != older_names_.end() && older->second != uid);
          });
          taken.insert(name);
          send_row(t, uid, Passing{std::move(name), time});
        }
      }
      for (const auto& uid : it->second) send_row(t, uid);
    }
    send(mobile::DoneSending{});
  }

  // A condition's version on its way to the phone: the name only it can
  // hold, and a time before its final version.
  struct Passing {
    std::string name;
    std::string time;
  };

  void send_row(const SyncTable& t, const std::string& uid, const std::optional<Passing>& passing = std::nullopt) {
    const std::string table(t.name);
    // Nothing when gone since the phone's manifest, or never here.
    std::optional<mobile::Row> row = database_step([&] { return read_synced_row(db_, t, uid); });
    if (!row) return;
    if (passing) {
      row->cols["name"] = passing->name;
      row->cols["updated_at"] = passing->time;
    }
    if (auto why = row_refusal(*row, limits_.max_row_bytes)) {
      // A row stored before the commands kept the exchange's bounds: the
      // phone would refuse it and with it the whole exchange.
      unsent_.push_back({table, uid, "not sent: " + *why});
      return;
    }
    if (passing) {
      send_row_messages(*row);
      return;
    }

    std::string rel;
    if (!t.blob_column.empty()) {
      const Json& v = row->cols[std::string(t.blob_column)];
      if (v.is_string()) rel = v.get<std::string>();
    }
    send_row_messages(*row);
    if (!rel.empty()) send_file(rel);
  }

  // A row's messages; each lengthens the deadline by its bytes before it goes.
  void send_row_messages(const mobile::Row& row) {
    step();
    mobile::send_row(ch_, row, [&](std::size_t bytes) {
      deadline_.add_bytes(bytes);
      step();
    });
  }

  // The file of a sent row, in chunks. The file is checked whole (its tag)
  // before any of it leaves, then decrypted again piece by piece as it is
  // sent, so memory stays small whatever its size.
  void send_file(const std::string& rel) {
    if (!is_rel_blob_path(rel)) throw SyncError("bad blob path");
    const fs::path full = dir_ / rel;
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) {
      if (errno == ENOENT) return;  // missing here: the row went without its file
      throw SyncError("blob read: " + mobile::os_error_text(errno));
    }
    auto open = [&] {
      try {
        return vault::BlobReader::open_file(full);
      } catch (const core::AppError& e) {
        throw blob_failure(e);
      }
    };
    {
      auto reader = open();
      deadline_.add_bytes(reader.plaintext_size() / 3 * 4);
      try {
        reader.decrypt(key_, [](std::span<const std::uint8_t>) {});
      } catch (const core::AppError& e) {
        throw blob_failure(e);
      }
    }
    auto reader = open();
    std::vector<std::uint8_t> buf;
    buf.reserve(kChunkPlainBytes);
    std::optional<std::string> pending;  // the chunk before the last is known
    auto flush = [&] {
      if (pending) send(mobile::BlobChunk{rel, std::move(*pending), false});
      pending = core::base64_encode(buf);
      OPENSSL_cleanse(buf.data(), buf.size());
      buf.clear();
    };
    try {
      reader.decrypt(key_, [&](std::span<const std::uint8_t> piece) {
        while (!piece.empty()) {
          const std::size_t n = std::min(piece.size(), kChunkPlainBytes - buf.size());
          buf.insert(buf.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
          piece = piece.subspan(n);
          if (buf.size() == kChunkPlainBytes) flush();
        }
      });
    } catch (const core::AppError& e) {
      throw blob_failure(e);
    }
    if (!buf.empty() || !pending) flush();
    send(mobile::BlobChunk{rel, std::move(*pending), true});
  }

  static SyncError blob_failure(const core::AppError& e) {
    if (e.kind == core::ErrorKind::Crypto) {
      if (e.message.starts_with("Not a")) return SyncError("not a Larkspindle blob");
      return SyncError("blob decryption failed (wrong key or tampered)");
    }
    return SyncError("blob read: " + file_error_cause(e));
  }

  mobile::Channel& ch_;
  vault::Db& db_;
  fs::path dir_;
  std::span<const std::uint8_t> key_;
  const ExchangeLimits& limits_;
  ExchangeCancel* cancel_;
  // The names of the conditions the phone sent in this run.
  std::set<std::string> phone_names_;
  // The conditions the phone holds older or in the same version, asked for
  // their names alone (uid -> the desktop's version), and those names
  // (name -> uid).
  struct Held {
    std::string time;
    std::string name;
  };
  std::map<std::string, Held> names_wanted_;
  std::map<std::string, std::string> older_names_;
  // The desktop's rows the phone wanted but the exchange cannot carry.
  std::vector<RefusedRow> unsent_;
  Deadline deadline_;
};

}  // namespace

MergeStats run_exchange(mobile::Channel& channel, vault::Db& vault, const fs::path& vault_dir,
                        std::span<const std::uint8_t> key, const ExchangeLimits& limits, ExchangeCancel* cancel) {
  struct Attach {
    ExchangeCancel* c;
    Attach(ExchangeCancel* c, mobile::Channel* ch) : c(c) {
      if (c) c->attach(ch);
    }
    ~Attach() {
      if (c) c->attach(nullptr);
    }
  } attach(cancel, &channel);
  std::optional<Run> run;
  try {
    run.emplace(channel, vault, vault_dir, key, limits, cancel);
    return run->run();
  } catch (const SyncError&) {
    // A read or write cut short by a cancel or the deadline says so, whatever
    // the socket reported.
    if (cancel && cancel->cancelled()) throw SyncError("sync cancelled");
    if (channel.deadline() && channel.now() >= *channel.deadline()) throw SyncError("sync timed out");
    throw;
  }
}

}  // namespace lark::sync
