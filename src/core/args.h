// Reading command arguments and input records by key.
//
// The rules the page relies on: a required key that is absent fails; a value of
// the wrong type or range fails with the reader's own description; an optional
// key that is absent or null gives none; extra keys are ignored; a key given twice
// fails. Failures are argument errors (plain text), never AppErrors:
//   invalid args `key` for command `name`: <cause>
// Integers are range-checked by hand: 2^63 is not an i64, -1 is not a u32 and 7.5
// is not an integer of any kind.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/secure_bytes.h"

namespace lark::core {

// The cause of a failed read, before the dispatcher names the key and command.
struct ArgCause : std::exception {
  std::string cause;
  explicit ArgCause(std::string c) : cause(std::move(c)) {}
  const char* what() const noexcept override { return cause.c_str(); }
};

// A complete argument error: the plain text the page receives.
struct ArgError : std::exception {
  std::string text;
  explicit ArgError(std::string t) : text(std::move(t)) {}
  const char* what() const noexcept override { return text.c_str(); }
};

// An optional field of an update patch: absent leaves it, null clears it, a
// value sets it.
template <class T>
struct Patch {
  enum class State { Absent, Null, Set };
  State state = State::Absent;
  T value{};

  bool absent() const { return state == State::Absent; }
  bool is_null() const { return state == State::Null; }
  bool is_set() const { return state == State::Set; }
  // For required fields, where absent and null both mean "leave unchanged".
  std::optional<T> given() const { return is_set() ? std::optional<T>(value) : std::nullopt; }
  static Patch set(T v) { return Patch{State::Set, std::move(v)}; }
  static Patch null() { return Patch{State::Null, T{}}; }
};

// Secret text arguments (passwords) of one call, by key.
using SecretArgs = std::map<std::string, SecretText, std::less<>>;

// Takes the secrets out of a request text in place, before any parser copies
// them: for each top-level key of the JSON object in `text` that is one of
// `keys` and holds a well-formed string, the string is decoded into the result
// and its characters in `text` are overwritten with '*' (same length, so the
// text stays JSON of the same shape and the ordinary reader still checks
// presence, type and duplicates). Text that is not a well-formed object is
// scanned up to where it goes wrong; the ordinary reader then refuses it.
SecretArgs take_secret_strings(std::string& text, std::span<const std::string_view> keys);

// Single-value readers (throw ArgCause).
std::string describe_unexpected(const Json& v);  // e.g. `string "7"`, `integer `-1``
std::string read_text(const Json& v);
std::int64_t read_i64(const Json& v);
std::uint32_t read_u32(const Json& v);
double read_f64(const Json& v);
bool read_bool(const Json& v);
std::vector<std::string> read_text_list(const Json& v);
std::vector<std::int64_t> read_i64_list(const Json& v);
Bytes read_bytes(const Json& v);

// Reader over one input record (a JSON object). Causes: "missing field `k`",
// "invalid type: ..., expected ...".
class Record {
 public:
  Record(const Json& value, std::string_view record_name);

  const Json* find(std::string_view key) const;  // nullptr when absent
  bool has(std::string_view key) const { return find(key) != nullptr; }

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  Patch<std::string> patch_text(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  std::optional<std::int64_t> opt_i64(std::string_view key) const;
  Patch<std::int64_t> patch_i64(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  double f64(std::string_view key) const;
  std::optional<double> opt_f64(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  Patch<bool> patch_bool(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_text_list(std::string_view key) const;
  std::vector<std::int64_t> i64_list(std::string_view key) const;
  std::optional<std::vector<std::int64_t>> opt_i64_list(std::string_view key) const;

  const Json& json() const { return value_; }

 private:
  const Json& require(std::string_view key) const;
  const Json* present(std::string_view key) const;  // nullptr when absent or null
  const Json& value_;
};

// The arguments of one call. Every read either returns the value or throws
// ArgError with the complete text.
class Args {
 public:
  static Args from_json_text(std::string command, std::string_view text);
  static Args from_json(std::string command, Json value);
  // A call that sent raw bytes as its body instead of a JSON object.
  static Args from_bytes_payload(std::string command, Bytes payload = {});
  // Secrets taken out of the text with take_secret_strings; secret_text()
  // hands them out.
  void attach_secrets(std::shared_ptr<SecretArgs> secrets) { secrets_ = std::move(secrets); }

  const std::string& command() const { return command_; }

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  std::optional<std::int64_t> opt_i64(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  double f64(std::string_view key) const;
  std::optional<double> opt_f64(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::optional<bool> opt_bool(std::string_view key) const;
  std::vector<std::string> text_list(std::string_view key) const;
  std::vector<std::int64_t> i64_list(std::string_view key) const;
  // A file path: plain text, or the file-URI form that carries a path whose
  // bytes are not UTF-8 (core/path_text.h); the answer is the path's bytes.
  std::string path(std::string_view key) const;
  Bytes bytes(std::string_view key) const;
  // The byte string of a command whose one argument is `key`: the whole body
  // when the call sent raw bytes, else the key's array as bytes() reads it.
  // The page sends large images this way, not as JSON numbers.
  Bytes bytes_or_body(std::string_view key) const;
  // A required text argument that is a secret: checked as text() checks it,
  // and handed out without a copy when it was taken out of the request text.
  SecretText secret_text(std::string_view key) const;

  // A required record: `read` turns the Record into the caller's type.
  template <class F>
  auto record(std::string_view key, std::string_view record_name, F&& read) const {
    return guarded(key, [&] {
      const Json& v = require(key);
      Record r(v, record_name);
      return read(r);
    });
  }
  // A required value of more than one accepted shape: `read` gets its JSON and
  // throws ArgCause to refuse it.
  template <class F>
  auto value(std::string_view key, F&& read) const {
    return guarded(key, [&] { return read(require(key)); });
  }
  // A required list of records.
  template <class F>
  auto record_list(std::string_view key, std::string_view record_name, F&& read) const {
    return guarded(key, [&] {
      const Json& v = require(key);
      if (!v.is_array()) throw ArgCause("invalid type: " + describe_unexpected(v) + ", expected a sequence");
      std::vector<decltype(read(std::declval<Record&>()))> out;
      for (const auto& item : v) {
        Record r(item, record_name);
        out.push_back(read(r));
      }
      return out;
    });
  }

  // Throws ArgError for `key` with the given cause (used by record readers that
  // check more than types).
  [[noreturn]] void fail(std::string_view key, const std::string& cause) const;

 private:
  template <class F>
  auto guarded(std::string_view key, F&& f) const -> decltype(f()) {
    try {
      pre_check(key);
      return f();
    } catch (const ArgCause& c) {
      fail(key, c.cause);
    }
  }
  void pre_check(std::string_view key) const;       // bytes payload, duplicate keys
  const Json& require(std::string_view key) const;  // absent -> "command X missing required key k"
  const Json* present(std::string_view key) const;  // nullptr when absent or null

  std::string command_;
  bool bytes_payload_ = false;
  Bytes payload_;  // the raw body, when bytes_payload_
  ParsedBody body_;
  mutable std::map<std::string, Json, std::less<>> materialised_;  // byte arrays read as lists
  std::shared_ptr<SecretArgs> secrets_;
};

// Takes the value read for the key just seen in an input record as an optional
// i64: null gives none, an integer its value; 2^63 and above fail with "invalid
// value", any other kind with "invalid type". No pending value (nullptr) fails
// with "value is missing". Record::opt_i64 reads an absent key as none with the
// same rules.
std::optional<std::int64_t> take_optional_i64_value(const Json* pending);

}  // namespace lark::core
