// The files a phone sends, received into the vault's blob folders: see
// received_files.h.
#include "sync/received_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "core/durable_file.h"
#include "core/hex.h"
#include "mobile/error.h"

namespace lark::sync {

namespace fs = std::filesystem;
using mobile::Msg;
using mobile::SyncError;

std::string file_error_cause(const core::AppError& e) {
  constexpr std::string_view kPrefix = "File error: ";
  std::string text = e.message;
  // The prefix is removed only when present; any other message is returned whole.
  if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
  return text;
}

namespace {

[[noreturn]] void io_failure(const core::AppError& e) { throw SyncError("io: " + file_error_cause(e)); }

}  // namespace

// ---- FileSyncer ----

void FileSyncer::add(std::shared_ptr<vault::BlobWriter> file) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(file));
  // A thread is started only when no worker is waiting and fewer than kThreads exist; otherwise a
  // waiting one is woken. When all four are busy the notify finds no waiter, but the queued file
  // is still taken once a worker loops back and sees a non-empty queue.
  if (idle_threads_ == 0 && threads_.size() < kThreads) {
    threads_.emplace_back([this] { work(); });
  } else {
    cv_.notify_one();
  }
}

void FileSyncer::wait() {
  std::unique_lock lock(mu_);
  // Returns as soon as any failure is recorded, even while other files are still queued or being
  // synced.
  idle_.wait(lock, [&] { return (queue_.empty() && busy_ == 0) || error_; });
  if (error_) std::rethrow_exception(error_);
}

void FileSyncer::stop() noexcept {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    // Queued files are dropped unsynced; a worker already inside sync() finishes it before the
    // join below returns.
    queue_.clear();
    cv_.notify_all();
  }
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  threads_.clear();
}

void FileSyncer::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    // idle_threads_ counts the workers blocked here; add() reads it to decide whether to start a
    // thread.
    ++idle_threads_;
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --idle_threads_;
    if (stopping_) return;
    std::shared_ptr<vault::BlobWriter> file = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    // Whatever a sync throws is handed to the exchange's thread; nothing
    // may leave this thread, or the process would end.
    std::exception_ptr failure;
    try {
      file->sync();
    } catch (...) {
      failure = std::current_exception();
    }
    // This thread's reference is released before the lock is taken again, so the lock is never
    // held while it goes.
    file.reset();
    lock.lock();
    --busy_;
    // Only the first failure is kept; later ones are dropped.
    if (failure && !error_) error_ = failure;
    idle_.notify_all();
  }
}

// ---- ReceivedFiles ----

ReceivedFiles::~ReceivedFiles() {
  // The syncing thread lets go of the files first; then the temporary files
  // go, then any folder made for them that is still empty (rmdir leaves a
  // folder that holds anything).
  syncer_.stop();
  open_.reset();
  done_.clear();
  for (const auto& d : made_folders_) ::rmdir(d.c_str());
  if (!buf_.empty()) OPENSSL_cleanse(buf_.data(), buf_.size());
}

void ReceivedFiles::expect(const std::string& rel, const std::string& home) {
  expected_.insert(home);
  // The latest call wins: a rel whose home equals itself loses any different home set earlier.
  if (home != rel) {
    homes_[rel] = home;
  } else {
    homes_.erase(rel);
  }
}

bool ReceivedFiles::available(const std::string& rel) const {
  if (done_.contains(rel)) return true;
  struct stat st {};
  // lstat is used, so a symlink or a folder at the path does not count as available.
  return ::lstat((dir_ / rel).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void ReceivedFiles::add(const mobile::BlobChunk& chunk) {
  const std::string_view rel = home_of(chunk.rel);
  // A chunk for another file while one is open is an error here, whereas add_in_place returns
  // false and leaves the decision to the full parser.
  if (open_ && open_->rel != rel) {
    throw SyncError("unexpected message mid-transfer: " + mobile::render_msg(Msg(chunk)));
  }
  if (!take(rel, chunk.data_b64, chunk.last)) throw SyncError("bad base64");
}

bool ReceivedFiles::add_in_place(const mobile::BlobChunkView& chunk) {
  const std::string_view rel = home_of(chunk.rel);
  if (open_ && open_->rel != rel) return false;
  return take(rel, chunk.data_b64, chunk.last);
}

void ReceivedFiles::place(const std::vector<std::string>& blob_paths) {
  // Every received file is on disk before any is named by a committed row.
  try {
    // Failures from the sync threads are all turned into "io: …" texts, except a SyncError, which
    // passes through unchanged.
    syncer_.wait();
  } catch (const core::AppError& e) {
    io_failure(e);
  } catch (const SyncError&) {
    throw;
  } catch (const std::exception& e) {
    throw SyncError(std::string("io: ") + e.what());
  } catch (...) {
    throw SyncError("io: the file could not be synced");
  }
  std::set<fs::path> folders;
  for (const auto& rel : blob_paths) {
    auto it = done_.find(rel);
    if (it == done_.end()) continue;  // not sent: that document's file stays missing here
    const fs::path final_path = dir_ / rel;
    struct stat st {};
    // A file already at the final path is left alone; the received copy stays in done_ and is not
    // placed.
    if (::lstat(final_path.c_str(), &st) == 0) continue;  // present already: never replaced
    if (errno != ENOENT) throw SyncError("io: " + mobile::os_error_text(errno));
    if (core::file_ops().rename(it->second->path().c_str(), final_path.c_str()) != 0) {
      throw SyncError("io: " + mobile::os_error_text(errno));
    }
    it->second->keep();
    // placed_ is what undo() unlinks if the merge does not commit.
    placed_.push_back(final_path);
    folders.insert(final_path.parent_path());
    done_.erase(it);
  }
  try {
    // Each parent folder is synced once, after every rename, so the new names reach the disk
    // before the merge commits.
    for (const auto& f : folders) core::fsync_folder(f);
  } catch (const core::AppError& e) {
    io_failure(e);
  }
}

void ReceivedFiles::undo() noexcept {
  for (const auto& p : placed_) core::file_ops().unlink(p.c_str());
  placed_.clear();
}

std::string_view ReceivedFiles::home_of(std::string_view rel) const {
  auto it = homes_.find(rel);
  return it == homes_.end() ? rel : std::string_view(it->second);
}

bool ReceivedFiles::take(std::string_view rel, std::string_view data, bool last) {
  // The buffer only grows, to the largest decode of any chunk so far, and is reused for every
  // chunk.
  const std::size_t room = core::Base64Decoder::max_decoded_size(data.size());
  if (buf_.size() < room) buf_.resize(room);
  // A file no row names may arrive in several chunks, so its decoder is kept per path; the count
  // of such files is bounded by max_rows.
  if (!open_ && !expected_.contains(rel)) {
    // No row of this run names it: nothing is kept, but its text is
    // decoded and checked all the same, piece by piece.
    auto it = unnamed_.find(rel);
    const bool fresh = it == unnamed_.end();
    if (fresh) {
      if (unnamed_.size() >= limits_.max_rows) throw SyncError("too many files");
      it = unnamed_.emplace(std::string(rel), core::Base64Decoder{}).first;
    }
    const auto n = it->second.feed_into(data, last, buf_);
    if (!n) {
      // A bad first chunk removes the entry it just made, so a false return leaves nothing
      // changed.
      if (fresh) unnamed_.erase(it);
      return false;
    }
    OPENSSL_cleanse(buf_.data(), *n);
    if (last) unnamed_.erase(it);
    count(*n);
    return true;
  }
  core::Base64Decoder fresh;
  // A new file gets a fresh decoder, and its temporary file is made only after that decoder
  // accepts the first chunk, so bad text never creates a file.
  core::Base64Decoder& decoder = open_ ? open_->text : fresh;
  const auto n = decoder.feed_into(data, last, buf_);
  if (!n) return false;
  if (!open_) open_.emplace(Incoming{std::string(rel), start_file(rel), std::move(fresh), 0});
  open_->size += *n;
  // The size is summed over all of the file's chunks and checked after each one.
  if (open_->size > limits_.max_file_bytes) throw SyncError("file too large: " + open_->rel);
  count(*n);
  try {
    open_->writer->append_in_place(std::span(buf_).first(*n));
    if (last) {
      open_->writer->finish_unsynced();
      syncer_.add(open_->writer);
      done_[open_->rel] = std::move(open_->writer);  // a file sent again replaces the earlier one
      open_.reset();
    }
  } catch (const core::AppError& e) {
    if (e.kind == core::ErrorKind::Crypto) throw SyncError("encryption failed");
    io_failure(e);
  }
  return true;
}

void ReceivedFiles::count(std::uint64_t n) {
  total_ += n;
  if (total_ > limits_.max_total_file_bytes) throw SyncError("files too large in total");
}

std::shared_ptr<vault::BlobWriter> ReceivedFiles::start_file(std::string_view rel) {
  const fs::path folder = (dir_ / rel).parent_path();
  std::uint8_t rnd[8];
  // Eight random bytes give a name of 16 hex digits in the final folder, so the later rename never
  // crosses folders.
  if (RAND_bytes(rnd, sizeof rnd) != 1) throw SyncError("encryption failed");
  try {
    std::error_code missing;
    // The error_code form keeps exists() from throwing; a folder made here is recorded so the
    // destructor can remove it if it is still empty.
    if (!fs::exists(folder, missing)) {
      vault::make_private_folder(folder);
      made_folders_.insert(folder);
    }
    return std::make_shared<vault::BlobWriter>(folder / (".sync-" + core::hex_encode(rnd) + ".part"), key_);
  } catch (const core::AppError& e) {
    if (e.kind == core::ErrorKind::Crypto) throw SyncError("encryption failed");
    io_failure(e);
  }
}

}  // namespace lark::sync
