// Small helpers shared by the claim record stores: trimming input text, reading
// result columns strictly, and the validation error they all answer with.
//
// The column readers refuse a NULL where the record needs a value and a value of
// another storage class (a REAL column also accepts an INTEGER), so a row the
// schema would never produce is reported as a database error instead of being
// turned into a zero or an empty text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "vault/db.h"

namespace lark::claims::rec {

// Removes leading and trailing characters of the Unicode White_Space set.
std::string_view trim_white_space(std::string_view text);

// A validation error with the given sentence.
core::AppError invalid(std::string text);

// Strict readers of result column `col` (0-based); `name` is used in the error.
std::int64_t col_i64(const vault::Stmt& st, int col, std::string_view name);
std::optional<std::int64_t> col_opt_i64(const vault::Stmt& st, int col, std::string_view name);
std::string col_text(const vault::Stmt& st, int col, std::string_view name);
std::optional<std::string> col_opt_text(const vault::Stmt& st, int col, std::string_view name);
std::optional<double> col_opt_f64(const vault::Stmt& st, int col, std::string_view name);

// Json helpers for optional values: null when absent.
core::Json opt_json(const std::optional<std::string>& v);
core::Json opt_json(const std::optional<std::int64_t>& v);
core::Json opt_json(const std::optional<double>& v);

}  // namespace lark::claims::rec
