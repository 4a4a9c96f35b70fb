// The files a phone sends in a sync run, received into the vault's blob
// folders: each decoded and encrypted as its chunks arrive into a temporary
// blob file beside its final place, synced to disk on threads of their own,
// and moved into place inside the merge's transaction (undone when the merge
// does not commit). Failures throw mobile::SyncError with the sync core's
// texts.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/error.h"
#include "mobile/msg.h"
#include "sync/exchange.h"
#include "encrypted_files/blob.h"

namespace lark::sync {

// The text of an AppError from the file layer, without its "File error: ".
std::string file_error_cause(const core::AppError& e);

// Syncs finished files on threads of their own while the next ones arrive, so
// the receive loop never waits for the disk (several at once: the file system
// joins syncs that meet into one journal commit); wait() returns once every
// file handed over is on disk, and the merge commits only after it.
class FileSyncer {
 public:
  static constexpr std::size_t kThreads = 4;

  FileSyncer() = default;
  ~FileSyncer() { stop(); }
  FileSyncer(const FileSyncer&) = delete;
  FileSyncer& operator=(const FileSyncer&) = delete;

  void add(std::shared_ptr<vault::BlobWriter> file);

  // Blocks until every file added so far is synced; throws the first failure.
  void wait();

  // Ends the threads; files not yet synced stay so (the run is being dropped).
  void stop() noexcept;

 private:
  void work();

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::shared_ptr<vault::BlobWriter>> queue_;
  std::size_t busy_ = 0;
  std::size_t idle_threads_ = 0;
  bool stopping_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

// The files the phone sends, each decoded and encrypted as its chunks arrive
// into a temporary blob file beside its final place. Files whose path no
// received document row names are decoded, checked and dropped. Every
// temporary file that is not placed is removed when this object goes.
class ReceivedFiles {
 public:
  ReceivedFiles(const std::filesystem::path& vault_dir, std::span<const std::uint8_t> key,
                const ExchangeLimits& limits)
      : dir_(vault_dir), key_(key), limits_(limits) {}
  ~ReceivedFiles();
  ReceivedFiles(const ReceivedFiles&) = delete;
  ReceivedFiles& operator=(const ReceivedFiles&) = delete;

  // A document row named this path: its file may follow. `home` is where the
  // desktop keeps it (rel itself, or a name of the desktop's own): chunks
  // sent under `rel` are written there.
  void expect(const std::string& rel, const std::string& home);

  // Whether the file at `rel` will be there after place(): received whole in
  // this run, or on disk already.
  bool available(const std::string& rel) const;

  bool in_progress() const { return open_.has_value(); }

  // A chunk parsed in full.
  void add(const mobile::BlobChunk& chunk);

  // A chunk read in place (mobile::recv_msg_held). False, with nothing done,
  // when the full reader must decide: its data is not plain base64 text, or it
  // is not a chunk of the file in progress. The caller then parses the message
  // and hands it to add().
  bool add_in_place(const mobile::BlobChunkView& chunk);

  // Inside the merge's transaction: moves the received file of each merged
  // document into place, unless something is there already. Undone by undo().
  void place(const std::vector<std::string>& blob_paths);

  // After a merge that did not commit: removes the files place() put there.
  void undo() noexcept;

 private:
  std::string_view home_of(std::string_view rel) const;

  struct Incoming {
    std::string rel;
    std::shared_ptr<vault::BlobWriter> writer;
    core::Base64Decoder text;
    std::uint64_t size = 0;
  };

  // Decodes one chunk's text straight into the reused buffer, encrypts it
  // there and appends it to its file. False, with nothing changed, when the
  // text is not base64.
  bool take(std::string_view rel, std::string_view data, bool last);

  void count(std::uint64_t n);

  std::shared_ptr<vault::BlobWriter> start_file(std::string_view rel);

  std::filesystem::path dir_;
  std::span<const std::uint8_t> key_;
  const ExchangeLimits& limits_;
  std::set<std::string, std::less<>> expected_;
  std::map<std::string, std::string, std::less<>> homes_;  // a phone's path -> the desktop's, where they differ
  std::optional<Incoming> open_;
  // The text of each file no row names, decoded as it comes and dropped.
  std::map<std::string, core::Base64Decoder, std::less<>> unnamed_;
  std::map<std::string, std::shared_ptr<vault::BlobWriter>, std::less<>> done_;
  std::vector<std::filesystem::path> placed_;
  std::set<std::filesystem::path> made_folders_;
  std::uint64_t total_ = 0;
  std::vector<std::uint8_t> buf_;  // one chunk's bytes, decoded and then encrypted in place
  FileSyncer syncer_;              // last member: stopped first in the destructor anyway
};

}  // namespace lark::sync
