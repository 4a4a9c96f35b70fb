// Parsing and verifying minisign keys and signatures.
#include "update/minisign.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "core/base64.h"
#include "update/error.h"

namespace lark::update {

namespace {

// Every key or signature problem becomes UpdateError(Signature).
[[noreturn]] void bad(const std::string& what) { throw UpdateError(UpdateFailure::Signature, what); }

// Strips spaces, tabs, CR and LF from both ends only.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Splits on LF, drops a CR before it, and removes trailing empty lines; inner empty lines are
// kept. "a\r\n\nb\n" gives "a", "", "b", and empty text gives no lines. Looping while start <=
// size keeps a last line that has no LF.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = nl + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

// A text on one line that decodes as base64 to a text beginning with the
// untrusted comment is the whole file wrapped once more; anything else is the
// file itself.
std::string unwrap(std::string_view text) {
  text = trim(text);
  if (text.find('\n') == std::string_view::npos) {
    // Only a single-line text is tried as base64. When decoding fails or the result lacks the
    // comment prefix, the trimmed text is used as it stands.
    if (auto raw = core::base64_decode(text)) {
      const std::string inner(raw->begin(), raw->end());
      if (inner.starts_with("untrusted comment:")) return inner;
    }
  }
  return std::string(text);
}

std::vector<std::uint8_t> decode_line(std::string_view line, const char* what) {
  auto raw = core::base64_decode(trim(line));
  if (!raw) bad(std::string("The update's ") + what + " is not valid base64.");
  return *raw;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Builds an Ed25519 key from 32 raw bytes and checks a 64-byte signature over msg in one call. Any
// OpenSSL setup failure returns false, i.e. a mismatch, rather than throwing.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
  if (!pkey || !md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  static const std::uint8_t kEmpty = 0;
  // An empty vector may give a null data pointer, so with len zero the address of a static byte is
  // passed instead.
  return EVP_DigestVerify(md.get(), sig, 64, len ? msg : &kEmpty, len) == 1;
}

// Closes its descriptor on every way out of read_file, including when chunk throws.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

[[noreturn]] void io_failure(const std::string& what) {
  throw UpdateError(UpdateFailure::Io, "Couldn't read the downloaded update: " + what + ".");
}

// Calls `chunk` with each piece of the file, in order.
template <class F>
void read_file(const std::filesystem::path& path, F&& chunk) {
  // O_NOFOLLOW makes a symbolic link at path fail to open, which surfaces as Io.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) io_failure(std::strerror(errno));
  std::vector<std::uint8_t> buf(1 << 16);
  while (true) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    // A read interrupted by a signal is retried.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) io_failure(std::strerror(errno));
    if (n == 0) break;
    chunk(buf.data(), static_cast<std::size_t>(n));
  }
}

}  // namespace

// Accepts a bare key line, or a comment line plus a key line. The decoded key is 42 bytes: "Ed",
// an 8-byte key id, then the 32-byte public key.
MinisignKey parse_minisign_key(std::string_view text) {
  const std::string file = unwrap(text);
  const auto lines = lines_of(file);
  std::string_view key_line;
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2 && lines[0].starts_with("untrusted comment:")) {
    key_line = lines[1];
  } else {
    bad("The update key is not a minisign public key.");
  }
  const auto raw = decode_line(key_line, "key");
  if (raw.size() != 42 || raw[0] != 'E' || raw[1] != 'd') bad("The update key is not a minisign Ed25519 public key.");
  MinisignKey k;
  std::memcpy(k.key_id.data(), raw.data() + 2, 8);
  std::memcpy(k.key.data(), raw.data() + 10, 32);
  return k;
}

// Exactly four lines are required: comment, base64 of 74 bytes, trusted comment, base64 of the
// 64-byte global signature. The 74 bytes are "E" plus "d" (plain) or "D" (prehashed), an 8-byte
// key id and a 64-byte signature.
MinisignSignature parse_minisign_signature(std::string_view text) {
  const std::string file = unwrap(text);
  const auto lines = lines_of(file);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") ||
      !lines[2].starts_with("trusted comment: "))
    bad("The update's signature is not a minisign signature.");
  const auto raw = decode_line(lines[1], "signature");
  if (raw.size() != 74 || raw[0] != 'E' || (raw[1] != 'd' && raw[1] != 'D'))
    bad("The update's signature is not a minisign Ed25519 signature.");
  MinisignSignature s;
  s.prehashed = raw[1] == 'D';
  std::memcpy(s.key_id.data(), raw.data() + 2, 8);
  std::memcpy(s.signature.data(), raw.data() + 10, 64);
  // Kept byte for byte, because the global signature covers exactly these bytes.
  s.trusted_comment = std::string(lines[2].substr(std::strlen("trusted comment: ")));
  const auto global = decode_line(lines[3], "signature");
  if (global.size() != 64) bad("The update's signature is not a minisign Ed25519 signature.");
  std::memcpy(s.global_signature.data(), global.data(), 64);
  return s;
}

void verify_minisign_file(const MinisignKey& key, const MinisignSignature& sig, const std::filesystem::path& path,
                          std::uint64_t max_unhashed_bytes) {
  // Key ids are compared with CRYPTO_memcmp before any file is read; a mismatch names both ids.
  if (CRYPTO_memcmp(key.key_id.data(), sig.key_id.data(), key.key_id.size()) != 0)
    bad("The update was signed with another key (key id " + minisign_key_id_text(sig.key_id) + ", expected " +
        minisign_key_id_text(key.key_id) + ").");

  bool ok = false;
  // Prehashed: the file is streamed through BLAKE2b-512 and Ed25519 checks the 64-byte digest, so
  // memory use does not grow with the file.
  if (sig.prehashed) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_blake2b512(), nullptr) != 1)
      bad("The update's signature cannot be checked (no BLAKE2b-512).");
    read_file(path, [&](const std::uint8_t* p, std::size_t n) { EVP_DigestUpdate(md.get(), p, n); });
    std::uint8_t digest[64];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(md.get(), digest, &len) != 1 || len != 64)
      bad("The update's signature cannot be checked (no BLAKE2b-512).");
    ok = ed25519_verify(key.key, sig.signature.data(), digest, len);
  } else {
    std::vector<std::uint8_t> whole;
    read_file(path, [&](const std::uint8_t* p, std::size_t n) {
      // The limit is checked before each append, so the buffer never exceeds max_unhashed_bytes.
      // With a 100 MiB limit, a 150 MiB file stops at the chunk that would cross 100 MiB.
      if (whole.size() + n > max_unhashed_bytes) bad("The update is too large for its kind of signature.");
      whole.insert(whole.end(), p, p + n);
    });
    ok = ed25519_verify(key.key, sig.signature.data(), whole.data(), whole.size());
  }
  if (!ok) bad("The update's signature does not match the downloaded file.");

  // The global message is the 64 signature bytes followed by the trusted comment, so editing the
  // comment fails this second check.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key, sig.global_signature.data(), global.data(), global.size()))
    bad("The update's trusted comment does not match its signature.");
}

// Prints bytes from last to first, two uppercase hex digits each. For example, bytes 01 02 … 08
// give "0807060504030201".
std::string minisign_key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += kDigits[key_id[static_cast<std::size_t>(i)] >> 4];
    out += kDigits[key_id[static_cast<std::size_t>(i)] & 15];
  }
  return out;
}

}  // namespace lark::update
