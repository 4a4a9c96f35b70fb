// Phone sync: the cost of the session's cipher on this machine, the yardstick
// for a sync's throughput. ChaCha20-Poly1305 seals and opens the same bytes in
// messages of the largest size a sync sends (both ends run on one machine over
// loopback, so a sync pays for both). A sync's throughput is reported as a
// ratio of this figure, so results compare across machines.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "mobile/msg.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTagLen = 16;

std::uint64_t sync_mib() {
  if (const char* v = std::getenv("LARK_BENCH_SYNC_MIB")) return std::max<std::uint64_t>(std::strtoull(v, nullptr, 10), 1);
  return 100;
}

// The nonce of message n: four zero bytes and n little-endian, as the session numbers them.
void nonce_of(std::uint64_t n, std::uint8_t out[12]) {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

// Seals and then opens `bytes` bytes in messages of `message_len` bytes under one
// key and gives the seconds it took; aborts if a tag fails to verify.
double chacha_seal_open_seconds(std::uint64_t bytes, std::size_t message_len) {
  std::uint8_t key[32];
  RAND_bytes(key, sizeof key);
  std::vector<std::uint8_t> plain(message_len);
  RAND_bytes(plain.data(), static_cast<int>(plain.size()));
  std::vector<std::uint8_t> sealed(message_len + kTagLen);
  std::vector<std::uint8_t> opened(message_len);
  EVP_CIPHER_CTX* enc = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* dec = EVP_CIPHER_CTX_new();
  if (!enc || !dec || EVP_EncryptInit_ex(enc, EVP_chacha20_poly1305(), nullptr, key, nullptr) != 1 ||
      EVP_DecryptInit_ex(dec, EVP_chacha20_poly1305(), nullptr, key, nullptr) != 1) {
    std::abort();
  }
  const auto t0 = Clock::now();
  std::uint64_t n = 0;
  for (std::uint64_t done = 0; done < bytes; done += message_len, ++n) {
    const int len = static_cast<int>(std::min<std::uint64_t>(message_len, bytes - done));
    std::uint8_t nonce[12];
    nonce_of(n, nonce);
    int out = 0;
    if (EVP_EncryptInit_ex(enc, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_EncryptUpdate(enc, sealed.data(), &out, plain.data(), len) != 1 ||
        EVP_EncryptFinal_ex(enc, sealed.data() + out, &out) != 1 ||
        EVP_CIPHER_CTX_ctrl(enc, EVP_CTRL_AEAD_GET_TAG, kTagLen, sealed.data() + len) != 1) {
      std::abort();
    }
    if (EVP_DecryptInit_ex(dec, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_DecryptUpdate(dec, opened.data(), &out, sealed.data(), len) != 1 ||
        EVP_CIPHER_CTX_ctrl(dec, EVP_CTRL_AEAD_SET_TAG, kTagLen, sealed.data() + len) != 1 ||
        EVP_DecryptFinal_ex(dec, opened.data() + out, &out) != 1) {
      std::abort();
    }
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  EVP_CIPHER_CTX_free(enc);
  EVP_CIPHER_CTX_free(dec);
  return s;
}

// The yardstick alone: MiB per second sealed and opened.
void BM_SessionCipher(benchmark::State& state) {
  const std::uint64_t bytes = sync_mib() << 20;
  double seconds = 0;
  for (auto _ : state) seconds += chacha_seal_open_seconds(bytes, lark::mobile::MAX_MSG_JSON_BYTES);
  const double mib = static_cast<double>(bytes >> 20) * static_cast<double>(state.iterations());
  state.counters["MiB"] = static_cast<double>(bytes >> 20);
  state.counters["chacha20_poly1305_MiB_per_s"] = mib / seconds;
}
BENCHMARK(BM_SessionCipher)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
