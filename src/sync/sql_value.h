// One database value as phone sync moves it between the staging database
// and the vault: read from a row's column, bound to a statement's parameter.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "vault/db.h"

namespace lark::sync {

// One database value, as read from a row.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string, std::vector<std::uint8_t>>;

inline SqlValue read_value(const vault::Stmt& st, int col) {
  switch (sqlite3_column_type(st.raw(), col)) {
    case SQLITE_INTEGER: return st.i64(col);
    case SQLITE_FLOAT: return st.f64(col);
    case SQLITE_TEXT: return st.text(col);
    case SQLITE_BLOB: return st.blob(col);
    default: return nullptr;
  }
}

inline void bind_value(vault::Stmt& st, int i, const SqlValue& v) {
  std::visit(
      [&](const auto& x) {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::vector<std::uint8_t>>) {
          st.bind(i, std::span<const std::uint8_t>(x));
        } else {
          st.bind(i, x);
        }
      },
      v);
}

}  // namespace lark::sync
