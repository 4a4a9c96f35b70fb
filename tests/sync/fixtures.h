// Shared by the sync suites: sync uids from numbers, and everything a sync may
// touch in a vault as text, to show a vault unchanged.
#pragma once

#include <cstdio>
#include <string>

#include "vault/db.h"

namespace lark::testing {

// 32 lower-case hex digits made from `n`.
inline std::string uid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%032x", n);
  return buf;
}

// The synced tables, tombstones, tags and their links, and the triggers.
inline std::string vault_dump(vault::Db& db) {
  std::string out;
  for (const char* sql :
       {"SELECT * FROM conditions ORDER BY id", "SELECT * FROM documents ORDER BY id", "SELECT * FROM appointments ORDER BY id",
        "SELECT * FROM symptom_entries ORDER BY id", "SELECT * FROM deadlines ORDER BY id",
        "SELECT * FROM record_requests ORDER BY id", "SELECT * FROM tombstones ORDER BY 1, 2",
        "SELECT * FROM tags ORDER BY id", "SELECT * FROM document_tags ORDER BY 1, 2",
        "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name"}) {
    auto st = db.prepare(sql);
    while (st.step()) {
      for (int i = 0; i < st.column_count(); ++i) out += (st.is_null(i) ? "∅" : st.text(i)) + "|";
      out += "\n";
    }
    out += "--\n";
  }
  return out;
}

}  // namespace lark::testing
