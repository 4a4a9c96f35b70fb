// Rates packs: strict reading, validation, Ed25519 signature checks, storage
// under "rates_va" and the choice of the rates in force.
//
// Reading never uses nlohmann's get<T>() for numbers: integers are range-checked
// by hand, so 2^63, -1 for an unsigned field and 7.5 are refused, not wrapped.
#include "claims/rates.h"

#include <mutex>
#include <stdexcept>

#include <openssl/bn.h>
#include <openssl/evp.h>

#include "claims/rates_key.h"
#include "core/error.h"
#include "core/hex.h"
#include "vault/schema.h"

namespace lark::claims {

namespace {

// ---- Strict reading ----

[[noreturn]] void malformed(const std::string& what) { throw std::runtime_error(what); }

// Accepts only unsigned JSON integers up to 2^32 − 1. Negative integers, floats such as 7.5, and
// larger values all fall through to the error.
std::uint32_t json_u32(const core::Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(u);
  }
  malformed("`" + std::string(name) + "` is not a u32");
}

// The unsigned test comes first because values above INT64_MAX arrive as unsigned. For example,
// 9223372036854775808 fails the bound and is refused. Negative integers take the second branch,
// and floats match neither.
std::int64_t json_i64(const core::Json& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
  } else if (v.is_number_integer()) {
    return v.get<std::int64_t>();
  }
  malformed("`" + std::string(name) + "` is not an i64");
}

std::string json_text(const core::Json& v, std::string_view name) {
  if (!v.is_string()) malformed("`" + std::string(name) + "` is not a string");
  return v.get<std::string>();
}

bool json_bool(const core::Json& v, std::string_view name) {
  if (!v.is_boolean()) malformed("`" + std::string(name) + "` is not a boolean");
  return v.get<bool>();
}

// The members of a record given as an object (by name; unknown names ignored)
// or as an array (by position; exactly as many elements as members).
template <std::size_t N>
std::array<const core::Json*, N> members(const core::Json& v, const std::array<std::string_view, N>& names,
                                         std::string_view record) {
  // For an object, each listed name is required and extra keys are ignored. For an array, element
  // i is member names[i], and the element count must equal N exactly.
  std::array<const core::Json*, N> out{};
  if (v.is_object()) {
    for (std::size_t i = 0; i < N; ++i) {
      auto it = v.find(names[i]);
      if (it == v.end()) malformed("missing field `" + std::string(names[i]) + "` in " + std::string(record));
      out[i] = &*it;
    }
  } else if (v.is_array()) {
    if (v.size() != N) malformed("wrong number of elements in " + std::string(record));
    for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
  } else {
    malformed("expected " + std::string(record));
  }
  return out;
}

PackRow read_row(const core::Json& v) {
  static constexpr std::array<std::string_view, 9> names = {
      "rating", "alone", "spouse", "childAlone", "childSpouse", "parentAdd", "addlChildU18", "addlChildSchool", "spouseAa"};
  auto m = members(v, names, "PackRow");
  PackRow r;
  r.rating = json_u32(*m[0], names[0]);
  // These member pointers pair in order with names[1] to names[8]. Reordering either list would
  // put amounts in the wrong columns.
  std::int64_t RateRow::*cols[] = {&RateRow::alone,      &RateRow::spouse,         &RateRow::child_alone,
                                   &RateRow::child_spouse, &RateRow::parent_add,   &RateRow::addl_child_u18,
                                   &RateRow::addl_child_school, &RateRow::spouse_aa};
  for (std::size_t i = 0; i < 8; ++i) r.amounts.*cols[i] = json_i64(*m[i + 1], names[i + 1]);
  return r;
}

SmcLevel read_level(const core::Json& v) {
  static constexpr std::array<std::string_view, 3> names = {"code", "cents", "kOk"};
  auto m = members(v, names, "PackSmc");
  return SmcLevel{json_text(*m[0], names[0]), json_i64(*m[1], names[1]), json_bool(*m[2], names[2])};
}

// Each element is read with `read`. The first bad element throws from that reader, so nothing
// partial is returned.
template <class T, class F>
std::vector<T> read_list(const core::Json& v, std::string_view name, F&& read) {
  if (!v.is_array()) malformed("`" + std::string(name) + "` is not an array");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& e : v) out.push_back(read(e));
  return out;
}

// ---- Checks ----

core::AppError validation(std::string text) { return core::app_error(core::ErrorKind::Validation, std::move(text)); }

// Checks the shape YYYY-MM-DD only: ten characters, dashes at positions 4 and 7, digits elsewhere.
// The values of the digits are not checked.
bool date_form_ok(std::string_view d) {
  if (d.size() != 10) return false;
  for (std::size_t i = 0; i < d.size(); ++i) {
    bool ok = (i == 4 || i == 7) ? d[i] == '-' : (d[i] >= '0' && d[i] <= '9');
    if (!ok) return false;
  }
  return true;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::span<const std::uint8_t> s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::uint8_t c = s[i];
    std::size_t n;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // lo and hi narrow only the first continuation byte. E0 needs A0 to BF (no overlong
      // three-byte forms), ED needs 80 to 9F (no surrogates), F0 needs 90 to BF (no overlong
      // four-byte forms), and F4 needs 80 to 8F (nothing above U+10FFFF).
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Counts the bytes left after the lead byte before any continuation byte is read, so a
    // truncated sequence at the end is refused without reading past the span.
    if (s.size() - i - 1 < n) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k <= n; ++k) {
      if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
    }
    i += n + 1;
  }
  return true;
}

// The largest amount a pack may carry: $100 million a month, far above any
// real rate, and small enough that no sum or product of the pay estimate can
// overflow 64 bits.
constexpr std::int64_t kMaxPackCents = 10'000'000'000;
constexpr const char* kTooLarge = "Rate pack has an amount that is too large.";

// Checks a pack against the SMC codes a rate set must carry (none while the
// built-in set itself is being read).
Rates validate_with(const RatesPack& pack, const std::vector<SmcLevel>* required) {
  // There must be exactly eight rows, with ratings 30, 40, … 100 in that order. rows[j] is
  // therefore the 30 + 10j row: compute_monthly_pay reads rows[combined / 10 − 3], and rows[7] for
  // the SMC levels.
  if (pack.rows.size() != 8) throw validation("Rate pack must have exactly 8 rows (30%–100%).");
  Rates r;
  for (std::size_t j = 0; j < 8; ++j) {
    const PackRow& row = pack.rows[j];
    if (row.rating != 30 + 10 * j) throw validation("Rate pack rows are out of order.");
    const RateRow& a = row.amounts;
    for (std::int64_t v : {a.alone, a.spouse, a.child_alone, a.child_spouse, a.parent_add, a.addl_child_u18,
                           a.addl_child_school, a.spouse_aa}) {
      if (v < 0) throw validation("Rate pack has a negative amount.");
      if (v > kMaxPackCents) throw validation(kTooLarge);
    }
    r.rows[j] = a;
  }
  if (pack.r10 < 0 || pack.r20 < 0 || pack.smc_k < 0) throw validation("Rate pack has a negative base amount.");
  if (pack.r10 > kMaxPackCents || pack.r20 > kMaxPackCents || pack.smc_k > kMaxPackCents) throw validation(kTooLarge);
  if (pack.smc_levels.empty()) throw validation("Rate pack has invalid SMC levels.");
  for (const auto& l : pack.smc_levels) {
    if (l.cents < 0) throw validation("Rate pack has invalid SMC levels.");
    if (l.cents > kMaxPackCents) throw validation(kTooLarge);
  }
  // Every code the built-in set carries must appear in the pack. Extra codes are allowed.
  if (required) {
    for (const auto& need : *required) {
      bool found = false;
      for (const auto& l : pack.smc_levels) found = found || l.code == need.code;
      if (!found) throw validation("Rate pack is missing an SMC level the app requires.");
    }
  }
  r.smc_levels = pack.smc_levels;
  r.effective_label = pack.effective_label;
  r.effective_date = pack.effective_date;
  r.r10 = pack.r10;
  r.r20 = pack.r20;
  r.smc_k = pack.smc_k;
  return r;
}

const std::shared_ptr<const Rates>& builtin() {
  // Built once on first use. If the check throws, the logic_error leaves the static uninitialised,
  // and the next call tries again.
  static const std::shared_ptr<const Rates> rates = [] {
    try {
      return std::make_shared<const Rates>(validate_with(read_rates_pack(builtin_rates_pack()), nullptr));
    } catch (const std::exception& e) {
      // The compiled-in table failing its own checks is a build fault.
      throw std::logic_error(std::string("built-in rates are invalid: ") + e.what());
    }
  }();
  return rates;
}

// ---- Signature ----

std::mutex g_key_mu;
// When set, replaces the compiled-in key for every later signature check. It is read and written
// only under g_key_mu.
std::optional<std::array<std::uint8_t, 32>> g_key_override;

std::array<std::uint8_t, 32> current_public_key() {
  std::lock_guard g(g_key_mu);
  // Returns a copy, so the key stays usable after the lock is released.
  return g_key_override ? *g_key_override : RATES_PUBLIC_KEY;
}

// Whether 32 bytes decode to a point of the Ed25519 curve: y (taken modulo p)
// must have an x with x² = (y² − 1) / (d·y² + 1), i.e. that ratio must be a
// square modulo p = 2^255 − 19.
bool ed25519_point_decodes(const std::array<std::uint8_t, 32>& enc) {
  std::array<std::uint8_t, 32> be{};
  // The encoding is little-endian, while BN_bin2bn reads big-endian, hence the byte reversal. The
  // top bit of the last byte holds x's sign and is cleared to leave y.
  for (std::size_t i = 0; i < 32; ++i) be[i] = enc[31 - i];
  be[0] &= 0x7F;  // the sign bit of x
  struct Ctx {
    BN_CTX* c = BN_CTX_new();
    ~Ctx() { BN_CTX_free(c); }
  } ctx;
  if (!ctx.c) return false;
  BN_CTX_start(ctx.c);
  BIGNUM* p = BN_CTX_get(ctx.c);
  BIGNUM* y = BN_CTX_get(ctx.c);
  BIGNUM* d = BN_CTX_get(ctx.c);
  BIGNUM* t = BN_CTX_get(ctx.c);
  BIGNUM* u = BN_CTX_get(ctx.c);
  BIGNUM* v = BN_CTX_get(ctx.c);
  BIGNUM* e = BN_CTX_get(ctx.c);
  // Checking only the last BN_CTX_get is enough, because once one call fails every later call
  // returns null too.
  bool ok = e != nullptr;
  // p = 2^255 - 19; d = -121665 / 121666 mod p.
  ok = ok && BN_set_bit(p, 255) && BN_sub_word(p, 19);
  // y is reduced modulo p, so an encoding with y ≥ p is reduced rather than refused.
  ok = ok && BN_bin2bn(be.data(), 32, y) && BN_nnmod(y, y, p, ctx.c);
  // Computes 121665 · 121666⁻¹ mod p, then subtracts it from p to get its negation.
  ok = ok && BN_set_word(t, 121666) && BN_mod_inverse(d, t, p, ctx.c) && BN_mul_word(d, 121665) &&
       BN_nnmod(d, d, p, ctx.c) && BN_sub(d, p, d);
  ok = ok && BN_mod_sqr(t, y, p, ctx.c);                                                // y²
  ok = ok && BN_copy(u, t) && BN_sub_word(u, 1) && BN_nnmod(u, u, p, ctx.c);           // y² - 1 (y² ≥ 0)
  ok = ok && BN_mod_mul(v, d, t, p, ctx.c) && BN_add_word(v, 1) && BN_nnmod(v, v, p, ctx.c);  // d·y² + 1
  bool square = false;
  // u = 0 means y² = 1, which x = 0 satisfies, so the point decodes.
  if (ok && BN_is_zero(u)) {
    square = true;
  } else if (ok && !BN_is_zero(v)) {
    // Euler's criterion on w = u / v: w^((p-1)/2) is 1 exactly for non-zero squares.
    ok = ok && BN_mod_inverse(t, v, p, ctx.c) && BN_mod_mul(t, u, t, p, ctx.c);
    ok = ok && BN_copy(e, p) && BN_sub_word(e, 1) && BN_rshift1(e, e);
    ok = ok && BN_mod_exp(t, t, e, p, ctx.c);
    square = ok && BN_is_one(t);
  }
  BN_CTX_end(ctx.c);
  return ok && square;
}

}  // namespace

// ---- Rates ----

const SmcLevel* Rates::find_level(std::string_view code) const {
  for (const auto& l : smc_levels) {
    if (l.code == code) return &l;
  }
  return nullptr;
}

Rates builtin_rates() { return *builtin(); }
std::shared_ptr<const Rates> builtin_rates_shared() { return builtin(); }
const std::string& builtin_effective_date() { return builtin()->effective_date; }

// Any shape problem throws std::runtime_error, including a parse failure (its message is kept).
// Only types and presence are checked here; the amounts are checked by validate_with.
RatesPack read_rates_pack(std::string_view document) {
  // A byte-order mark is not JSON (the reader would skip it silently).
  if (document.size() >= 3 && document.substr(0, 3) == "\xEF\xBB\xBF") malformed("byte-order mark");
  core::Json j;
  try {
    j = core::parse_strict(document);
  } catch (const std::exception& e) {
    malformed(e.what());
  }
  static constexpr std::array<std::string_view, 9> names = {"schema", "kind",  "effectiveDate", "effectiveLabel", "r10",
                                                            "r20",    "smcK",  "rows",          "smcLevels"};
  auto m = members(j, names, "RatesPack");
  RatesPack p;
  p.schema = json_u32(*m[0], names[0]);
  p.kind = json_text(*m[1], names[1]);
  p.effective_date = json_text(*m[2], names[2]);
  p.effective_label = json_text(*m[3], names[3]);
  p.r10 = json_i64(*m[4], names[4]);
  p.r20 = json_i64(*m[5], names[5]);
  p.smc_k = json_i64(*m[6], names[6]);
  p.rows = read_list<PackRow>(*m[7], names[7], read_row);
  p.smc_levels = read_list<SmcLevel>(*m[8], names[8], read_level);
  return p;
}

// Checking against the built-in SMC codes means an accepted pack can never drop a level the
// built-in set offers.
Rates validate_rates_pack(const RatesPack& pack) { return validate_with(pack, &builtin()->smc_levels); }

void override_rates_public_key(std::optional<std::array<std::uint8_t, 32>> key) {
  std::lock_guard g(g_key_mu);
  g_key_override = key;
}

void verify_rate_pack_signature(std::span<const std::uint8_t> document, std::span<const std::uint8_t> signature) {
  auto key = current_public_key();
  auto bad_key = [] { return core::app_error(core::ErrorKind::Crypto, "Invalid rates public key."); };
  // A key that is not a curve point is a Crypto error, kept distinct from the Validation errors
  // about the signature or the pack.
  if (!ed25519_point_decodes(key)) throw bad_key();
  if (signature.size() != 64) throw validation("Malformed rate-pack signature.");

  struct Owned {
    EVP_PKEY* pkey = nullptr;
    EVP_MD_CTX* md = nullptr;
    ~Owned() {
      EVP_MD_CTX_free(md);
      EVP_PKEY_free(pkey);
    }
  } o;
  o.pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!o.pkey) throw bad_key();
  o.md = EVP_MD_CTX_new();
  if (!o.md || EVP_DigestVerifyInit(o.md, nullptr, nullptr, nullptr, o.pkey) != 1) {
    throw core::internal_error("Could not start the rate-pack signature check.");
  }
  static const std::uint8_t empty = 0;
  // An empty document still gets a non-null pointer, with length zero.
  const std::uint8_t* data = document.empty() ? &empty : document.data();
  if (EVP_DigestVerify(o.md, signature.data(), signature.size(), data, document.size()) != 1) {
    throw validation("Rate pack failed its signature check.");
  }
}

std::optional<Rates> load_stored_rate_pack(vault::Db& db) {
  try {
    // The stored form is the hex signature, a line feed, then the document. Any failure at all (no
    // entry, no line feed, bad hex, failed signature, parse or validation) leaves the built-in
    // rates in force.
    auto stored = vault::get_meta(db, "rates_va");
    if (!stored) return std::nullopt;
    auto nl = stored->find('\n');
    if (nl == std::string::npos) return std::nullopt;
    auto sig = core::hex_decode(std::string_view(*stored).substr(0, nl));
    std::string_view doc = std::string_view(*stored).substr(nl + 1);
    verify_rate_pack_signature({reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()}, sig);
    RatesPack pack = read_rates_pack(doc);
    // Plain string comparison. Two dates of the same YYYY-MM-DD form compare in calendar order, so
    // only a pack strictly newer than the built-in set is used.
    if (!(pack.effective_date > builtin_effective_date())) return std::nullopt;
    return validate_rates_pack(pack);
  } catch (...) {
    return std::nullopt;
  }
}

std::shared_ptr<const Rates> load_rates(vault::Db& db) {
  if (auto r = load_stored_rate_pack(db)) return std::make_shared<const Rates>(std::move(*r));
  return builtin();
}

std::string effective_rates_date(vault::Db& db) {
  // Each call re-verifies and re-reads the stored pack.
  if (auto r = load_stored_rate_pack(db)) return r->effective_date;
  return builtin_effective_date();
}

RatesPackOutcome apply_rates_pack(vault::Db& db, std::shared_ptr<const Rates>& session_rates,
                                  std::span<const std::uint8_t> document, std::span<const std::uint8_t> signature) {
  // The signature is checked first, so an unsigned document is never parsed. Every parse error
  // then becomes a single validation message.
  verify_rate_pack_signature(document, signature);
  std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
  RatesPack pack;
  try {
    pack = read_rates_pack(text);
  } catch (const std::exception&) {
    throw validation("Malformed rate-pack JSON.");
  }
  if (pack.schema != 1) throw validation("Unsupported rate-pack schema.");
  if (pack.kind != "va-compensation") throw validation("Unrecognized rate-pack kind.");
  if (!date_form_ok(pack.effective_date)) throw validation("Rate pack has a malformed effective date.");
  (void)validate_rates_pack(pack);

  RatesPackOutcome out{false, pack.effective_label, pack.effective_date};
  // A pack not strictly newer than the rates in force returns applied = false without storing
  // anything, and this is not an error. For example, a pack dated "2024-12-01" against rates in
  // force dated "2024-12-01" is not applied.
  if (!(pack.effective_date > effective_rates_date(db))) return out;
  // Checked only once the pack is about to be stored.
  if (!valid_utf8(document)) throw validation("Rate pack is not UTF-8.");
  std::string stored = core::hex_encode(signature);
  stored.push_back('\n');
  stored.append(text);
  vault::set_meta(db, "rates_va", stored);
  // The session's rates are reloaded through the same path that reads the stored pack, so they
  // reflect what was actually saved.
  session_rates = claims::load_rates(db);
  out.applied = true;
  return out;
}

core::Json rates_pack_outcome_json(const RatesPackOutcome& o) {
  core::Json j = core::Json::object();
  j["applied"] = o.applied;
  j["effectiveLabel"] = o.effective_label;
  j["effectiveDate"] = o.effective_date;
  return j;
}

core::Json rates_status_json(const Rates* in_force) {
  const Rates& r = in_force ? *in_force : *builtin();
  core::Json j = core::Json::object();
  // A stored pack is used only when its date is strictly after the built-in date, so any other
  // date means the rates came from a pack.
  j["source"] = r.effective_date == builtin_effective_date() ? "builtin" : "pack";
  j["effectiveLabel"] = r.effective_label;
  j["effectiveDate"] = r.effective_date;
  return j;
}

}  // namespace lark::claims
