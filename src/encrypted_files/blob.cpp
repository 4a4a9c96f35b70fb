// The "TRB1" blob format: path checks, streaming AES-256-GCM, crash-safe writes.
#include "encrypted_files/blob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/durable_file.h"
#include "core/error.h"
#include "core/hex.h"

namespace lark::vault {

namespace fs = std::filesystem;
using core::AppError;
using core::ErrorKind;

namespace {

constexpr std::size_t CHUNK = 1 << 20;  // bytes of plaintext per cipher call
constexpr std::size_t KEY_LEN = 32;

AppError invalid_path() { return core::app_error(ErrorKind::Crypto, "Invalid blob path."); }
AppError encryption_failed() { return core::app_error(ErrorKind::Crypto, "Encryption failed."); }
AppError reencryption_failed() { return core::app_error(ErrorKind::Crypto, "Re-encryption failed."); }
AppError decryption_failed() {
  return core::app_error(ErrorKind::Crypto, "Decryption failed: blob corrupt or key mismatch.");
}
AppError not_a_blob() { return core::app_error(ErrorKind::Crypto, "Not a Larkspindle blob (corrupt or wrong file)."); }

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  CipherCtx() = default;
  CipherCtx(const CipherCtx&) = delete;
  CipherCtx& operator=(const CipherCtx&) = delete;
};

// A file descriptor that closes itself and, while armed, removes its file.
class OwnedFile {
 public:
  OwnedFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~OwnedFile() {
    if (fd_ >= 0) core::file_ops().close(fd_);
    if (armed_) core::file_ops().unlink(path_.c_str());
  }
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  int fd() const { return fd_; }
  // Syncs and closes the file, reporting a failed close (the last chance to
  // see a write error).
  void sync_and_close() {
    if (core::file_ops().fsync(fd_) != 0) throw core::file_error_errno(errno);
    int fd = fd_;
    fd_ = -1;
    if (core::file_ops().close(fd) != 0 && errno != EINTR) throw core::file_error_errno(errno);
  }
  void keep() { armed_ = false; }

 private:
  int fd_;
  fs::path path_;
  bool armed_ = true;
};

void write_all(int fd, const std::uint8_t* p, std::size_t n) { core::write_all_fd(fd, p, n); }

// Reads up to n bytes, fewer only at the end of the file.
std::size_t read_full(int fd, std::uint8_t* p, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = core::file_ops().read(fd, p + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw core::file_error_errno(errno);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Starts an AES-256-GCM encryption with a fresh nonce; fills `header`.
bool begin_encrypt(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> key, std::uint8_t (&header)[BLOB_HEADER_LEN]) {
  if (!ctx || key.size() != KEY_LEN) return false;
  std::memcpy(header, BLOB_MAGIC.data(), BLOB_MAGIC.size());
  std::uint8_t* nonce = header + BLOB_MAGIC.size();
  if (RAND_bytes(nonce, static_cast<int>(BLOB_NONCE_LEN)) != 1) return false;
  if (EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(BLOB_NONCE_LEN), nullptr) != 1) return false;
  return EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce) == 1;
}

}  // namespace

bool is_blob_file_name(std::string_view name) {
  if (name.size() != 36 || !name.ends_with(".trb")) return false;
  return std::all_of(name.begin(), name.begin() + 32, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

fs::path resolve_blob_path(const fs::path& vault_dir, std::string_view rel) {
  if (rel.empty() || rel.front() == '/') throw invalid_path();
  bool first = true;
  std::size_t pos = 0;
  while (pos <= rel.size()) {
    std::size_t end = rel.find('/', pos);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view comp = rel.substr(pos, end - pos);
    pos = end + 1;
    if (comp.empty()) continue;
    if (comp == "..") throw invalid_path();
    if (comp == ".") {
      if (first) throw invalid_path();
      continue;
    }
    if (first && comp != BLOB_FOLDER && comp != AUX_FOLDER) throw invalid_path();
    first = false;
  }
  if (first) throw invalid_path();
  return vault_dir / fs::path(std::string(rel));
}

struct BlobWriter::Cipher {
  CipherCtx ctx;
  std::vector<std::uint8_t> out;  // ciphertext of the piece being written
};

BlobWriter::BlobWriter(fs::path path, std::span<const std::uint8_t> key)
    : path_(path.native()), cipher_(std::make_unique<Cipher>()) {
  std::uint8_t header[BLOB_HEADER_LEN];
  if (!begin_encrypt(cipher_->ctx.ctx, key, header)) throw encryption_failed();
  fd_ = core::file_ops().open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    armed_ = false;  // not ours: nothing to remove
    throw core::file_error_errno(errno);
  }
  write_all(fd_, header, sizeof header);
}

BlobWriter::~BlobWriter() {
  if (fd_ >= 0) core::file_ops().close(fd_);
  if (armed_) core::file_ops().unlink(path_.c_str());
}

void BlobWriter::append(std::span<const std::uint8_t> plain) {
  if (finished_ || fd_ < 0) throw core::internal_error("Blob already finished.");
  // One write per piece of up to CHUNK bytes.
  auto& out = cipher_->out;
  while (!plain.empty()) {
    const std::size_t n = std::min(plain.size(), CHUNK);
    if (out.size() < n + EVP_MAX_BLOCK_LENGTH) out.resize(n + EVP_MAX_BLOCK_LENGTH);
    int outl = 0;
    if (EVP_EncryptUpdate(cipher_->ctx.ctx, out.data(), &outl, plain.data(), static_cast<int>(n)) != 1) {
      throw encryption_failed();
    }
    write_all(fd_, out.data(), static_cast<std::size_t>(outl));
    total_ += n;
    plain = plain.subspan(n);
  }
}

void BlobWriter::append_in_place(std::span<std::uint8_t> plain) {
  if (finished_ || fd_ < 0) throw core::internal_error("Blob already finished.");
  // GCM is a stream cipher: the ciphertext is exactly as long as the plaintext.
  while (!plain.empty()) {
    const std::size_t n = std::min(plain.size(), CHUNK);
    int outl = 0;
    if (EVP_EncryptUpdate(cipher_->ctx.ctx, plain.data(), &outl, plain.data(), static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(outl) != n) {
      throw encryption_failed();
    }
    write_all(fd_, plain.data(), n);
    total_ += n;
    plain = plain.subspan(n);
  }
}

void BlobWriter::finish() {
  finish_unsynced();
  sync();
}

void BlobWriter::finish_unsynced() {
  if (finished_ || fd_ < 0) throw core::internal_error("Blob already finished.");
  std::uint8_t out[EVP_MAX_BLOCK_LENGTH];
  int outl = 0;
  std::uint8_t tag[BLOB_TAG_LEN];
  if (EVP_EncryptFinal_ex(cipher_->ctx.ctx, out, &outl) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher_->ctx.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(BLOB_TAG_LEN), tag) != 1) {
    throw encryption_failed();
  }
  write_all(fd_, out, static_cast<std::size_t>(outl));
  write_all(fd_, tag, sizeof tag);
  finished_ = true;
  cipher_.reset();  // done with: a writer kept until its file is placed holds no cipher state
}

void BlobWriter::sync() {
  if (!finished_ || fd_ < 0) throw core::internal_error("Blob not finished or already synced.");
  if (core::file_ops().fsync(fd_) != 0) throw core::file_error_errno(errno);
  const int fd = std::exchange(fd_, -1);
  if (core::file_ops().close(fd) != 0 && errno != EINTR) throw core::file_error_errno(errno);
}

void make_private_folder(const fs::path& dir) {
  if (core::create_folders_durably(dir) && ::chmod(dir.c_str(), 0700) != 0) throw core::file_error_errno(errno);
}

WrittenBlob write_blob_stream(const fs::path& vault_dir, std::span<const std::uint8_t> key,
                              const PlainSource& source) {
  const fs::path dir = vault_dir / BLOB_FOLDER;
  make_private_folder(dir);

  std::uint8_t name_bytes[16];
  if (RAND_bytes(name_bytes, sizeof name_bytes) != 1) throw encryption_failed();
  const std::string name = core::hex_encode(name_bytes) + ".trb";
  // Written under a temporary name and renamed once complete and synced: a
  // crash never leaves part of a file under a name a document could own.
  const fs::path temporary = dir / (".import-" + core::hex_encode(name_bytes) + ".part");
  BlobWriter writer(temporary, key);

  std::vector<std::uint8_t> in(CHUNK);
  for (;;) {
    std::size_t n = source(std::span<std::uint8_t>(in));
    if (n == 0) break;
    if (n > in.size()) throw core::internal_error("Plaintext source overran its buffer.");
    writer.append(std::span<const std::uint8_t>(in.data(), n));
  }
  OPENSSL_cleanse(in.data(), in.size());
  writer.finish();
  if (core::file_ops().rename(temporary.c_str(), (dir / name).c_str()) != 0) throw core::file_error_errno(errno);
  writer.keep();
  try {
    core::fsync_folder(dir);
  } catch (...) {
    core::file_ops().unlink((dir / name).c_str());
    throw;
  }
  return WrittenBlob{std::string(BLOB_FOLDER) + "/" + name, writer.plaintext_size()};
}

std::string write_blob_file(const fs::path& vault_dir, std::span<const std::uint8_t> key,
                            std::span<const std::uint8_t> plaintext) {
  std::size_t offset = 0;
  auto written = write_blob_stream(vault_dir, key, [&](std::span<std::uint8_t> buf) {
    std::size_t n = std::min(buf.size(), plaintext.size() - offset);
    if (n > 0) std::memcpy(buf.data(), plaintext.data() + offset, n);
    offset += n;
    return n;
  });
  return written.rel_path;
}

// ---- BlobReader ----

BlobReader BlobReader::open(const fs::path& vault_dir, std::string_view rel) {
  return open_file(resolve_blob_path(vault_dir, rel));
}

BlobReader BlobReader::open_file(const fs::path& full_path) {
  BlobReader r;
  r.path_ = full_path;
  r.fd_ = ::open(r.path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (r.fd_ < 0) {
    if (errno == ENOENT) throw core::app_error(ErrorKind::Io, std::string(BLOB_MISSING_MESSAGE));
    throw core::file_error_errno(errno);
  }
  struct stat st {};
  if (::fstat(r.fd_, &st) != 0) throw core::file_error_errno(errno);
  r.file_size_ = static_cast<std::uint64_t>(st.st_size);
  ::posix_fadvise(r.fd_, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint: read ahead generously
  std::uint8_t header[BLOB_HEADER_LEN];
  std::size_t got = read_full(r.fd_, header, sizeof header);
  if (got < sizeof header || std::memcmp(header, BLOB_MAGIC.data(), BLOB_MAGIC.size()) != 0) throw not_a_blob();
  std::memcpy(r.nonce_, header + BLOB_MAGIC.size(), BLOB_NONCE_LEN);
  return r;
}

BlobReader::BlobReader(BlobReader&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), file_size_(o.file_size_), used_(o.used_) {
  std::memcpy(nonce_, o.nonce_, sizeof nonce_);
  o.fd_ = -1;
}

BlobReader& BlobReader::operator=(BlobReader&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    file_size_ = o.file_size_;
    used_ = o.used_;
    std::memcpy(nonce_, o.nonce_, sizeof nonce_);
    o.fd_ = -1;
  }
  return *this;
}

BlobReader::~BlobReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint64_t BlobReader::plaintext_size() const {
  return file_size_ >= BLOB_OVERHEAD ? file_size_ - BLOB_OVERHEAD : 0;
}

namespace {
// Sets `cipher` up to decrypt a blob's body under `key` and `nonce`.
void start_decryption(CipherCtx& cipher, std::span<const std::uint8_t> key, const std::uint8_t* nonce) {
  if (!cipher.ctx || key.size() != KEY_LEN) throw decryption_failed();
  if (EVP_DecryptInit_ex(cipher.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(BLOB_NONCE_LEN), nullptr) != 1 ||
      EVP_DecryptInit_ex(cipher.ctx, nullptr, nullptr, key.data(), nonce) != 1) {
    throw decryption_failed();
  }
}
}  // namespace

void BlobReader::decrypt(std::span<const std::uint8_t> key, const PlainSink& sink) {
  if (used_ || fd_ < 0) throw core::internal_error("Blob already read.");
  used_ = true;
  CipherCtx cipher;
  start_decryption(cipher, key, nonce_);
  // The last 16 bytes read so far are held back: they may be the tag. Each
  // piece is decrypted in place (GCM is a stream mode: the plaintext has the
  // ciphertext's length) and handed on from the read buffer itself. A small
  // document gets a buffer of its own size (read whole in one call), not a
  // whole piece's to clear and wipe.
  const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK, plaintext_size() + 1));
  std::vector<std::uint8_t> buf(BLOB_TAG_LEN + piece);
  struct Wipe {
    std::vector<std::uint8_t>& b;
    ~Wipe() { OPENSSL_cleanse(b.data(), b.size()); }
  } wipe{buf};
  std::size_t held = 0;
  for (;;) {
    const std::size_t want = buf.size() - held;
    const std::size_t n = read_full(fd_, buf.data() + held, want);
    const std::size_t avail = held + n;
    if (avail > BLOB_TAG_LEN) {
      const std::size_t body = avail - BLOB_TAG_LEN;
      int outl = 0;
      if (EVP_DecryptUpdate(cipher.ctx, buf.data(), &outl, buf.data(), static_cast<int>(body)) != 1 ||
          static_cast<std::size_t>(outl) != body) {
        throw decryption_failed();
      }
      sink(std::span<const std::uint8_t>(buf.data(), body));
      std::memmove(buf.data(), buf.data() + body, BLOB_TAG_LEN);
      held = BLOB_TAG_LEN;
    } else {
      held = avail;
    }
    if (n < want) break;  // end of file
  }
  if (held < BLOB_TAG_LEN) throw decryption_failed();
  std::uint8_t last[EVP_MAX_BLOCK_LENGTH];
  int outl = 0;
  if (EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(BLOB_TAG_LEN), buf.data()) != 1 ||
      EVP_DecryptFinal_ex(cipher.ctx, last, &outl) != 1) {
    throw decryption_failed();
  }
}

void BlobReader::decrypt_ahead(std::span<const std::uint8_t> key, const PlainSink& sink) {
  if (used_ || fd_ < 0) throw core::internal_error("Blob already read.");
  // A document of one piece has nothing to overlap: a helper thread would
  // only cost its start (an export of many small documents paid one each).
  if (plaintext_size() <= CHUNK) return decrypt(key, sink);
  used_ = true;
  CipherCtx cipher;
  start_decryption(cipher, key, nonce_);

  // Three buffers travel between the two threads: the helper fills a free one
  // (the 16 bytes held back from the previous piece first, then what is read),
  // decrypts its body in place and queues it; the caller hands the body to
  // the sink and gives the buffer back.
  constexpr std::size_t kBuffers = 3;
  // Each buffer starts on a 4096-byte boundary, so the pieces it hands on
  // (whole chunks from its start) suit a file opened for direct writing.
  struct Piece {
    struct Free {
      void operator()(std::uint8_t* p) const { ::operator delete(p, std::align_val_t(4096)); }
    };
    std::unique_ptr<std::uint8_t, Free> mem{
        static_cast<std::uint8_t*>(::operator new(BLOB_TAG_LEN + CHUNK, std::align_val_t(4096)))};
    std::span<std::uint8_t> buf{mem.get(), BLOB_TAG_LEN + CHUNK};
    std::size_t body = 0;
  };
  std::vector<Piece> pieces(kBuffers);
  std::mutex mu;
  std::condition_variable changed;
  std::deque<Piece*> free_list, ready;
  for (auto& p : pieces) free_list.push_back(&p);
  bool done = false, stop = false;
  std::exception_ptr failure;

  auto produce = [&] {
    try {
      std::uint8_t held_bytes[BLOB_TAG_LEN];
      std::size_t held = 0;
      for (;;) {
        Piece* p = nullptr;
        {
          std::unique_lock lock(mu);
          changed.wait(lock, [&] { return stop || !free_list.empty(); });
          if (stop) return;
          p = free_list.front();
          free_list.pop_front();
        }
        std::memcpy(p->buf.data(), held_bytes, held);
        const std::size_t want = p->buf.size() - held;
        const std::size_t n = read_full(fd_, p->buf.data() + held, want);
        const std::size_t avail = held + n;
        p->body = 0;
        if (avail > BLOB_TAG_LEN) {
          p->body = avail - BLOB_TAG_LEN;
          int outl = 0;
          if (EVP_DecryptUpdate(cipher.ctx, p->buf.data(), &outl, p->buf.data(), static_cast<int>(p->body)) != 1 ||
              static_cast<std::size_t>(outl) != p->body) {
            throw decryption_failed();
          }
          std::memcpy(held_bytes, p->buf.data() + p->body, BLOB_TAG_LEN);
          held = BLOB_TAG_LEN;
        } else {
          std::memcpy(held_bytes, p->buf.data(), avail);
          held = avail;
        }
        const bool end = n < want;
        if (end) {
          // The tag: whatever was handed on counts only once this passes.
          std::uint8_t last[EVP_MAX_BLOCK_LENGTH];
          int outl = 0;
          if (held < BLOB_TAG_LEN ||
              EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(BLOB_TAG_LEN), held_bytes) != 1 ||
              EVP_DecryptFinal_ex(cipher.ctx, last, &outl) != 1) {
            throw decryption_failed();
          }
        }
        std::lock_guard lock(mu);
        if (p->body > 0) {
          ready.push_back(p);
        } else {
          free_list.push_back(p);
        }
        done = end;
        changed.notify_all();
        if (end) return;
      }
    } catch (...) {
      std::lock_guard lock(mu);
      failure = std::current_exception();
      done = true;
      changed.notify_all();
    }
  };

  std::thread helper(produce);
  struct Join {
    std::thread& t;
    std::mutex& mu;
    bool& stop;
    std::condition_variable& changed;
    std::vector<Piece>& pieces;
    ~Join() {
      {
        std::lock_guard lock(mu);
        stop = true;
      }
      changed.notify_all();
      t.join();
      for (auto& p : pieces) OPENSSL_cleanse(p.buf.data(), p.buf.size());
    }
  } join{helper, mu, stop, changed, pieces};

  for (;;) {
    Piece* p = nullptr;
    {
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return !ready.empty() || done; });
      if (ready.empty()) {
        // Everything handed on; the helper has checked the tag, or failed.
        if (failure) std::rethrow_exception(failure);
        return;
      }
      if (failure) std::rethrow_exception(failure);
      p = ready.front();
      ready.pop_front();
    }
    sink(std::span<const std::uint8_t>(p->buf.data(), p->body));
    std::lock_guard lock(mu);
    free_list.push_back(p);
    changed.notify_all();
  }
}

core::Bytes BlobReader::decrypt_into_memory(std::span<const std::uint8_t> key, const core::CancelToken& cancel) {
  if (used_ || fd_ < 0) throw core::internal_error("Blob already read.");
  used_ = true;
  CipherCtx cipher;
  start_decryption(cipher, key, nonce_);
  // The ciphertext and tag are read straight into the buffer that is returned
  // and each piece is decrypted where it lies (GCM keeps the length), so the
  // document is held once. The buffer is reserved for the file as opened and
  // grows piece by piece: resident memory follows what has been read.
  const std::size_t expected = file_size_ > BLOB_HEADER_LEN ? static_cast<std::size_t>(file_size_ - BLOB_HEADER_LEN) : 0;
  core::Bytes out;
  out.reserve(expected);
  std::size_t clear = 0;  // bytes at the front already decrypted
  for (;;) {
    cancel.check();
    const std::size_t have = out.size();
    const std::size_t ask = std::min(CHUNK, expected - have);
    if (ask == 0) break;
    out.resize(have + ask);
    const std::size_t n = read_full(fd_, out.data() + have, ask);
    out.resize(have + n);
    // The last 16 bytes read so far may be the tag: they wait for the next piece.
    if (out.size() > BLOB_TAG_LEN) {
      const std::size_t body = out.size() - BLOB_TAG_LEN - clear;
      int outl = 0;
      if (EVP_DecryptUpdate(cipher.ctx, out.data() + clear, &outl, out.data() + clear, static_cast<int>(body)) != 1 ||
          static_cast<std::size_t>(outl) != body) {
        throw decryption_failed();
      }
      clear += body;
    }
    if (n < ask) break;  // the file ended early
  }
  // A file that now holds more than it did when opened is not the blob that
  // was measured: its tag lies elsewhere.
  std::uint8_t more = 0;
  if (out.size() == expected && read_full(fd_, &more, 1) != 0) throw decryption_failed();
  if (out.size() < BLOB_TAG_LEN) throw decryption_failed();
  std::uint8_t tag[BLOB_TAG_LEN];
  std::memcpy(tag, out.data() + out.size() - BLOB_TAG_LEN, BLOB_TAG_LEN);
  out.resize(out.size() - BLOB_TAG_LEN);
  std::uint8_t last[EVP_MAX_BLOCK_LENGTH];
  int outl = 0;
  if (EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(BLOB_TAG_LEN), tag) != 1 ||
      EVP_DecryptFinal_ex(cipher.ctx, last, &outl) != 1) {
    throw decryption_failed();
  }
  return out;
}

core::Bytes decrypt_blob(const fs::path& vault_dir, std::span<const std::uint8_t> key, std::string_view rel,
                         const core::CancelToken& cancel) {
  BlobReader reader = BlobReader::open(vault_dir, rel);
  if (reader.plaintext_size() > MAX_IN_MEMORY_PLAINTEXT) {
    throw core::app_error(ErrorKind::Validation, "Document too large to open here. Export it instead.");
  }
  core::Bytes plain = reader.decrypt_into_memory(key, cancel);
  cancel.check();  // verified, but the vault locked meanwhile: not handed on
  return plain;
}

std::pair<fs::path, fs::path> reencrypt_blob(const fs::path& vault_dir, std::span<const std::uint8_t> old_key,
                                             std::span<const std::uint8_t> new_key, std::string_view rel,
                                             const core::CancelToken& cancel) {
  BlobReader reader = BlobReader::open(vault_dir, rel);
  CipherCtx cipher;
  std::uint8_t header[BLOB_HEADER_LEN];
  if (!begin_encrypt(cipher.ctx, new_key, header)) throw reencryption_failed();

  fs::path full = reader.path();
  fs::path tmp = full;
  tmp += ".new";
  int fd = core::file_ops().open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw core::file_error_errno(errno);
  OwnedFile file(fd, tmp);
  write_all(fd, header, sizeof header);

  std::vector<std::uint8_t> out(CHUNK + EVP_MAX_BLOCK_LENGTH);
  reader.decrypt(old_key, [&](std::span<const std::uint8_t> chunk) {
    cancel.check();
    // Chunks never exceed the reader's own chunk size.
    if (chunk.size() > CHUNK) throw core::internal_error("Blob chunk too large.");
    int outl = 0;
    if (EVP_EncryptUpdate(cipher.ctx, out.data(), &outl, chunk.data(), static_cast<int>(chunk.size())) != 1) {
      throw reencryption_failed();
    }
    write_all(fd, out.data(), static_cast<std::size_t>(outl));
  });
  int outl = 0;
  std::uint8_t tag[BLOB_TAG_LEN];
  if (EVP_EncryptFinal_ex(cipher.ctx, out.data(), &outl) != 1 ||
      EVP_CIPHER_CTX_ctrl(cipher.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(BLOB_TAG_LEN), tag) != 1) {
    throw reencryption_failed();
  }
  write_all(fd, out.data(), static_cast<std::size_t>(outl));
  write_all(fd, tag, sizeof tag);
  file.sync_and_close();
  file.keep();
  return {full, tmp};
}

void delete_blob_file(const fs::path& vault_dir, std::string_view rel) {
  if (rel.empty()) return;
  fs::path full = resolve_blob_path(vault_dir, rel);
  // Synced, so that a deleted document cannot come back after a crash.
  core::remove_file_durably(full);
}

}  // namespace lark::vault
