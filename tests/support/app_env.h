// Test helpers for code that finds its folders through the environment: a
// private XDG_DATA_HOME, a private TMPDIR for the staging folder, a fast
// stand-in for Argon2id that counts its runs, and a controllable monotonic
// clock.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <openssl/evp.h>

#include "core/secure_bytes.h"
#include "core/time.h"
#include "support/temp_dir.h"
#include "vault/kdf.h"
#include "file_safety/location.h"

namespace lark::testing {

// Sets an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Points XDG_DATA_HOME at a fresh temporary folder for the object's lifetime.
class AppFolderEnv {
 public:
  AppFolderEnv() = default;
  AppFolderEnv(const AppFolderEnv&) = delete;
  AppFolderEnv& operator=(const AppFolderEnv&) = delete;

  // Where the application folder is while this object lives.
  std::filesystem::path app_folder() const { return dir_.path() / "data" / vault::APP_ID; }
  // A scratch folder beside it.
  const std::filesystem::path& root() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv data_{"XDG_DATA_HOME", (dir_.path() / "data").string()};
};

// Points TMPDIR (and so the staging folder of decrypted copies) at a fresh
// temporary folder for the object's lifetime.
class StagingEnv {
 public:
  StagingEnv() = default;
  StagingEnv(const StagingEnv&) = delete;
  StagingEnv& operator=(const StagingEnv&) = delete;

  // The staging folder while this object lives.
  std::filesystem::path root() const { return dir_.path() / "Larkspindle-open"; }
  // The folder TMPDIR names.
  const std::filesystem::path& tmp() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};
};

// The tests' key derivation in place of Argon2id: SHA-512(password || salt),
// deterministic, distinct per password, and instant.
inline core::SecureBytes fast_kdf_key(std::string_view pw, std::span<const std::uint8_t> salt) {
  core::SecureBytes out(64);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr);
  EVP_DigestUpdate(ctx, pw.data(), pw.size());
  EVP_DigestUpdate(ctx, salt.data(), salt.size());
  unsigned int n = 64;
  EVP_DigestFinal_ex(ctx, out.data(), &n);
  EVP_MD_CTX_free(ctx);
  return out;
}

// Replaces Argon2id by fast_kdf_key while alive. Parameter checks still run.
class FastKdf {
 public:
  // `delay`: how long each derivation takes, to make attempts overlap.
  explicit FastKdf(std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    vault::set_kdf_for_testing([delay](std::string_view pw, std::span<const std::uint8_t> salt, std::uint32_t,
                                  std::uint32_t, std::uint32_t) {
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      return fast_kdf_key(pw, salt);
    });
  }
  ~FastKdf() { vault::set_kdf_for_testing(nullptr); }
  FastKdf(const FastKdf&) = delete;
  FastKdf& operator=(const FastKdf&) = delete;
};

// A monotonic clock that moves only when told to.
class ManualMonoClock {
 public:
  ManualMonoClock() {
    core::set_mono_clock_for_testing([this] { return now_; });
  }
  ~ManualMonoClock() { core::set_mono_clock_for_testing(nullptr); }
  ManualMonoClock(const ManualMonoClock&) = delete;
  ManualMonoClock& operator=(const ManualMonoClock&) = delete;
  void advance_ms(std::int64_t ms) { now_ += std::chrono::milliseconds(ms); }

 private:
  core::MonoTime now_ = core::MonoTime{} + std::chrono::hours(1000);
};

}  // namespace lark::testing
