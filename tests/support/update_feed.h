// A loopback update feed for tests, everything made at run time: a test
// certificate authority with a server certificate for 127.0.0.1, an HTTPS
// server on libsoup with canned answers per path, a minisign key pair that
// signs files, and release archives. No key material is stored anywhere but in
// memory and the test's temporary folder.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <array>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/json.h"

namespace lark::testing {

// ---------------------------------------------------------------------------
// Certificates

namespace detail {

// Writes the key as an unencrypted PEM private key, since no cipher or passphrase is given, so the
// HTTPS server can load it without a password. The text is copied out of the memory BIO before the
// BIO is freed, because the pointer from BIO_get_mem_data points into the BIO's own buffer.
inline std::string pem_of_key(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// Same copy-then-free pattern as pem_of_key, for a certificate.
inline std::string pem_of_cert(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

// Adds one v3 extension from its text form. The issuer in the context is what the subject key
// identifier and similar extensions are computed against. A self-signed certificate passes itself
// as both issuer and subject.
inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("test certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

inline X509* make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, bool ca) {
  X509* cert = X509_new();
  // Version value 2 means an X.509 v3 certificate, which extensions require.
  X509_set_version(cert, 2);
  std::uint8_t serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the random serial positive when read as an ASN.1 INTEGER.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
  BN_free(bn);
  // Valid from an hour ago until a day from now, so small clock differences between the test and
  // the client do not make it not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* iss = issuer ? issuer : cert;
  if (ca) {
    add_ext(cert, iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert, iss, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert, iss, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_ext(cert, iss, NID_ext_key_usage, "serverAuth");
    add_ext(cert, iss, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  add_ext(cert, iss, NID_subject_key_identifier, "hash");
  X509_sign(cert, issuer_key, EVP_sha256());
  return cert;
}

}  // namespace detail

// A certificate authority and a server certificate for 127.0.0.1 and localhost.
struct TestCertificates {
  std::string ca_pem;      // trust this
  std::string server_pem;  // the server's certificate followed by its key

  // Makes two P-256 keys, a self-signed CA, and a server certificate signed by the CA key. Every
  // OpenSSL object is freed before returning, so only the PEM strings remain.
  TestCertificates() {
    EVP_PKEY* ca_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY* srv_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    if (!ca_key || !srv_key) throw std::runtime_error("test key generation");
    X509* ca = detail::make_cert(ca_key, "Larkspindle test CA", nullptr, ca_key, true);
    X509* srv = detail::make_cert(srv_key, "127.0.0.1", ca, ca_key, false);
    ca_pem = detail::pem_of_cert(ca);
    // Certificate first, then key, in one string: the server's constructor parses both from this
    // single PEM text.
    server_pem = detail::pem_of_cert(srv) + detail::pem_of_key(srv_key);
    X509_free(srv);
    X509_free(ca);
    EVP_PKEY_free(srv_key);
    EVP_PKEY_free(ca_key);
  }
};

// ---------------------------------------------------------------------------
// The HTTPS server

struct CannedAnswer {
  // Each field is read only by TestHttpsServer::handle; a default answer is a 200 with an empty
  // octet-stream body.
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/octet-stream";
  bool chunked = false;             // no Content-Length
  std::string location;             // for redirects
  bool stall = false;               // never answer
};

// An HTTPS server on 127.0.0.1 (a random port) running its own main loop on
// its own thread. Paths without an answer get 404. Counts requests per path.
class TestHttpsServer {
 public:
  // Starts the server thread, which creates its own main context, makes it the thread default, and
  // listens on a random IPv4 loopback port. The constructor waits on the promise until the thread
  // has either set port_, ctx_ and loop_ or recorded error_. The promise makes those writes
  // visible here. On an error the thread has already returned, so it is joined before throwing.
  explicit TestHttpsServer(const std::string& cert_and_key_pem) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, cert_and_key_pem, &ready] {
      ctx_ = g_main_context_new();
      g_main_context_push_thread_default(ctx_);
      GError* err = nullptr;
      GTlsCertificate* cert = g_tls_certificate_new_from_pem(cert_and_key_pem.c_str(), -1, &err);
      if (!cert) {
        error_ = err ? err->message : "certificate";
        if (err) g_error_free(err);
        ready.set_value();
        return;
      }
      server_ = soup_server_new("tls-certificate", cert, nullptr);
      g_object_unref(cert);
      soup_server_add_handler(server_, nullptr, &TestHttpsServer::handle, this, nullptr);
      if (!soup_server_listen_local(server_, 0, static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | SOUP_SERVER_LISTEN_HTTPS), &err)) {
        error_ = err ? err->message : "listen";
        if (err) g_error_free(err);
        ready.set_value();
        return;
      }
      GSList* uris = soup_server_get_uris(server_);
      // Port 0 asked the system to choose a port, so the real one is read back from the server's
      // listening URI.
      port_ = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      loop_ = g_main_loop_new(ctx_, FALSE);
      ready.set_value();
      // Blocks until the destructor quits the loop; the server is then disconnected and released
      // on this same thread, which owns it.
      g_main_loop_run(loop_);
      soup_server_disconnect(server_);
      g_object_unref(server_);
      g_main_loop_unref(loop_);
      g_main_context_pop_thread_default(ctx_);
      g_main_context_unref(ctx_);
    });
    started.wait();
    if (!error_.empty()) {
      thread_.join();
      throw std::runtime_error("test HTTPS server: " + error_);
    }
  }

  // Quitting must run on the server's own context, so it is scheduled there with
  // g_main_context_invoke rather than called from the test thread. Joining then waits for the
  // server teardown that follows the loop.
  ~TestHttpsServer() {
    g_main_context_invoke(ctx_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }

  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;

  unsigned port() const { return port_; }
  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  // Safe to call while the server runs: answers_ is guarded by mu_, and handle copies an answer
  // before using it.
  void answer(const std::string& path, CannedAnswer a) {
    std::lock_guard g(mu_);
    answers_[path] = std::move(a);
  }
  // Counts every request for the path, including those that got 404; a path never requested reads
  // 0.
  int hits(const std::string& path) {
    std::lock_guard g(mu_);
    return hits_[path];
  }

 private:
  // Runs on the server thread for every path. The hit is counted and the answer copied under the
  // lock; the response is then built outside it, so a test replacing an answer mid-request does
  // not change a reply in progress.
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
    auto* s = static_cast<TestHttpsServer*>(self);
    CannedAnswer a;
    bool found = false;
    {
      std::lock_guard g(s->mu_);
      ++s->hits_[path];
      if (auto it = s->answers_.find(path); it != s->answers_.end()) {
        a = it->second;
        found = true;
      }
    }
    if (!found) {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    if (a.stall) {
      // Pausing keeps the connection open with no reply, and nothing resumes it, so a client only
      // gets out through its own timeout or by closing.
      soup_server_message_pause(msg);
      return;
    }
    soup_server_message_set_status(msg, a.status, nullptr);
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    if (!a.location.empty()) soup_message_headers_replace(h, "Location", a.location.c_str());
    if (a.chunked) {
      soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
      soup_message_headers_replace(h, "Content-Type", a.content_type.c_str());
      SoupMessageBody* body = soup_server_message_get_response_body(msg);
      // Two pieces, so the client sees more than one chunk.
      const std::size_t half = a.body.size() / 2;
      soup_message_body_append(body, SOUP_MEMORY_COPY, a.body.data(), half);
      soup_message_body_append(body, SOUP_MEMORY_COPY, a.body.data() + half, a.body.size() - half);
      soup_message_body_complete(body);
    } else {
      soup_server_message_set_response(msg, a.content_type.c_str(), SOUP_MEMORY_COPY, a.body.data(), a.body.size());
    }
  }

  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  SoupServer* server_ = nullptr;
  unsigned port_ = 0;
  std::string error_;
  std::mutex mu_;
  std::map<std::string, CannedAnswer> answers_;
  std::map<std::string, int> hits_;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
inline unsigned closed_loopback_port() {
  // Binds an IPv4 TCP socket to port 0 on loopback, reads the port the system gave it, then closes
  // the socket, so connecting to that port is refused while the port stays unused.
  GSocket* sock = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(lo, 0);
  g_socket_bind(sock, addr, FALSE, nullptr);
  GSocketAddress* bound = g_socket_get_local_address(sock, nullptr);
  const unsigned port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(addr);
  g_object_unref(lo);
  g_socket_close(sock, nullptr);
  g_object_unref(sock);
  return port;
}

// ---------------------------------------------------------------------------
// Minisign

// An Ed25519 key pair with a minisign key id, made at run time.
class MinisignKeyPair {
 public:
  // Generates the Ed25519 key and a random 8-byte key id; set_id can later replace the id so a
  // signature and a public key disagree.
  MinisignKeyPair() {
    key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    if (!key_) throw std::runtime_error("test Ed25519 key");
    RAND_bytes(id_.data(), id_.size());
  }
  ~MinisignKeyPair() { EVP_PKEY_free(key_); }
  MinisignKeyPair(const MinisignKeyPair&) = delete;
  MinisignKeyPair& operator=(const MinisignKeyPair&) = delete;

  const std::array<std::uint8_t, 8>& id() const { return id_; }
  void set_id(const std::array<std::uint8_t, 8>& id) { id_ = id; }

  // The two-line public key file, as base64 (the build setting's form).
  std::string public_key_base64() const {
    // The build setting takes the whole two-line file base64-encoded once more, not just the key
    // line.
    const std::string text = "untrusted comment: minisign public key\n" + key_line() + "\n";
    return core::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // The key line alone.
  std::string key_line() const {
    // Key line layout: the two-byte algorithm tag "Ed", the 8-byte id, then the 32-byte raw public
    // key, 42 bytes before base64.
    std::vector<std::uint8_t> raw{'E', 'd'};
    raw.insert(raw.end(), id_.begin(), id_.end());
    std::uint8_t pub[32];
    std::size_t len = sizeof pub;
    EVP_PKEY_get_raw_public_key(key_, pub, &len);
    raw.insert(raw.end(), pub, pub + 32);
    return core::base64_encode(raw);
  }

  // Ed25519 in OpenSSL signs in one shot: the digest is null at init and the whole message goes to
  // EVP_DigestSign. Always returns 64 bytes.
  std::vector<std::uint8_t> sign_raw(const std::vector<std::uint8_t>& msg) const {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    std::vector<std::uint8_t> sig(64);
    std::size_t len = 64;
    EVP_DigestSignInit(md, nullptr, nullptr, nullptr, key_);
    EVP_DigestSign(md, sig.data(), &len, msg.data(), msg.size());
    EVP_MD_CTX_free(md);
    return sig;
  }

  // The four-line signature text of `data` (prehashed: over its BLAKE2b-512).
  std::string sign(const std::string& data, bool prehashed = true,
                   const std::string& trusted_comment = "timestamp:1700000000\tfile:update.tar.gz") const {
    std::vector<std::uint8_t> msg(data.begin(), data.end());
    // In prehashed mode the Ed25519 signature covers the 64-byte BLAKE2b-512 digest of the data
    // instead of the data itself.
    if (prehashed) {
      std::vector<std::uint8_t> digest(64);
      unsigned int n = 64;
      EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_blake2b512(), nullptr);
      msg = digest;
    }
    const auto sig = sign_raw(msg);
    // The second tag byte records the mode, 'D' for prehashed and 'd' for plain, followed by the
    // id and the 64-byte signature: 74 bytes in all.
    std::vector<std::uint8_t> line{'E', static_cast<std::uint8_t>(prehashed ? 'D' : 'd')};
    line.insert(line.end(), id_.begin(), id_.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // The global signature covers the file signature followed by the trusted comment text, so
    // changing the comment invalidates the fourth line even when the file signature still
    // verifies.
    std::vector<std::uint8_t> global_msg = sig;
    global_msg.insert(global_msg.end(), trusted_comment.begin(), trusted_comment.end());
    return "untrusted comment: signature from minisign secret key\n" + core::base64_encode(line) +
           "\ntrusted comment: " + trusted_comment + "\n" + core::base64_encode(sign_raw(global_msg)) + "\n";
  }

 private:
  EVP_PKEY* key_ = nullptr;
  std::array<std::uint8_t, 8> id_{};
};

// ---------------------------------------------------------------------------
// Release archives

struct ArchiveEntry {
  // The name stored in the archive, used as given, including a trailing slash for a directory.
  std::string path;
  std::string content;           // for files and (as the target) symbolic links
  unsigned mode = 0644;
  unsigned type = AE_IFREG;
};

// A tar.gz of `entries`, in memory.
inline std::string make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  // Builds the whole archive in memory: the write callback appends each block libarchive produces
  // to `out`, which is passed as the client data. Entries are written in the order given.
  std::string out;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* s, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(s)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    // A symbolic link stores its target in the header and has no data; a size and data are written
    // only for regular files.
    if (e.type == AE_IFLNK) {
      archive_entry_set_symlink(entry, e.content.c_str());
    } else if (e.type == AE_IFREG) {
      archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
    }
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A well-formed release of `version`: its version file and the program.
inline std::string make_release(const std::string& version) {
  // Entries use the defaults of ArchiveEntry unless a mode or type is given, so "version" and the
  // notes file are 0644 regular files and the program is 0755.
  return make_tar_gz({{"version", version + "\n"},
                      {"bin/", "", 0755, AE_IFDIR},
                      {"bin/larkspindle", "#!/bin/sh\necho " + version + "\n", 0755},
                      {"share/larkspindle/notes.txt", "release " + version + "\n"}});
}

// An update manifest offering `version` at `url` with `signature`.
inline std::string make_manifest(const std::string& version, const std::string& target, const std::string& url,
                                 const std::string& signature) {
  // Indexing a null Json with strings turns it into an object, which creates the nested
  // "platforms" object on first use.
  core::Json m;
  m["version"] = version;
  m["notes"] = "Fixes and improvements.";
  m["pub_date"] = "2026-12-01T12:00:00Z";
  // Only the one platform named by `target` is offered, so a client looking up another target
  // finds no entry.
  m["platforms"][target] = {{"url", url}, {"signature", signature}};
  return m.dump();
}

}  // namespace lark::testing
