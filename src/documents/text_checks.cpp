// Copy-integrity flags and condition mentions over the stored page text.
#include "documents/text_checks.h"

#include <charconv>
#include <map>
#include <set>

#include "claims/conditions.h"
#include "documents/listing.h"
#include "documents/text.h"

namespace lark::documents {

namespace {

constexpr std::int64_t MIN_STATED_TOTAL = 2;
constexpr std::int64_t MAX_STATED_TOTAL = 2000;

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A token of digits only, as a value that fits in 64 bits.
std::optional<std::int64_t> decimal(const std::string& t) {
  std::int64_t v = 0;
  if (t.empty() || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// One document's findings during the pass.
struct Pending {
  std::int64_t id = 0;
  std::string title;
  std::int64_t highest_page = 0;
  std::map<std::int64_t, std::set<std::int64_t>> stated;  // total -> pages stating it

  std::optional<CopyIntegrityFlag> flag() const {
    for (auto it = stated.rbegin(); it != stated.rend(); ++it) {
      if (it->second.size() < 2) continue;
      if (it->first >= highest_page + 2) return CopyIntegrityFlag{id, title, it->first, highest_page};
      return std::nullopt;
    }
    return std::nullopt;
  }
};

}  // namespace

std::vector<std::string> page_tokens(std::string_view text) {
  const std::string lower = to_lower_unicode(text);
  std::vector<std::string> out;
  std::string cur;
  for (char c : lower) {
    if (is_ascii_alnum(c)) {
      cur += c;
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::vector<CopyIntegrityFlag> copy_integrity_flags(vault::Db& db) {
  auto st = db.prepare(
      "SELECT dx.document_id, d.title, dx.page, dx.text "
      "FROM document_text dx JOIN documents d ON d.id = dx.document_id "
      "WHERE dx.page > 0 "
      "ORDER BY dx.document_id, dx.page");
  std::vector<CopyIntegrityFlag> flags;
  std::optional<Pending> doc;
  auto finish = [&] {
    if (!doc) return;
    if (auto f = doc->flag()) flags.push_back(std::move(*f));
    doc.reset();
  };
  while (st.step()) {
    const std::int64_t id = st.i64(0);
    const std::int64_t page = st.i64(2);
    if (!doc || doc->id != id) {
      finish();
      doc = Pending{id, st.text(1), 0, {}};
    }
    doc->highest_page = std::max(doc->highest_page, page);
    const auto tokens = page_tokens(st.text(3));
    for (std::size_t i = 0; i + 3 < tokens.size(); ++i) {
      if (tokens[i] != "page" || tokens[i + 2] != "of" || !decimal(tokens[i + 1])) continue;
      auto total = decimal(tokens[i + 3]);
      if (!total || *total < MIN_STATED_TOTAL || *total > MAX_STATED_TOTAL) continue;
      doc->stated[*total].insert(page);
    }
  }
  finish();
  return flags;
}

std::vector<ConditionMention> condition_mentions(vault::Db& db, std::int64_t condition_id) {
  const std::string name = claims::get_condition_name(db, condition_id).value_or("");
  ContainsMatch match = contains_match("dx.text", name, "?1");
  auto st = db.prepare(
      "SELECT d.id, d.title, d.category, d.doc_date, COUNT(*) "
      "FROM documents d "
      "JOIN document_text dx ON dx.document_id = d.id "
      "WHERE dx.page > 0 AND " + match.sql + " "
      "GROUP BY d.id, d.title, d.category, d.doc_date "
      "ORDER BY COUNT(*) DESC, d.doc_date DESC");
  st.bind(1, match.param);
  std::vector<ConditionMention> out;
  while (st.step()) out.push_back(ConditionMention{st.i64(0), st.text(1), st.text(2), st.opt_text(3), st.i64(4)});
  return out;
}

core::Json copy_integrity_flags_json(const std::vector<CopyIntegrityFlag>& flags) {
  core::Json out = core::Json::array();
  for (const auto& f : flags) {
    core::Json j = core::Json::object();
    j["documentId"] = f.document_id;
    j["title"] = f.title;
    j["statedPages"] = f.stated_pages;
    j["presentPages"] = f.present_pages;
    out.push_back(std::move(j));
  }
  return out;
}

core::Json condition_mentions_json(const std::vector<ConditionMention>& mentions) {
  core::Json out = core::Json::array();
  for (const auto& m : mentions) {
    core::Json j = core::Json::object();
    j["id"] = m.id;
    j["title"] = m.title;
    j["category"] = m.category;
    j["docDate"] = m.doc_date ? core::Json(*m.doc_date) : core::Json(nullptr);
    j["pages"] = m.pages;
    out.push_back(std::move(j));
  }
  return out;
}

}  // namespace lark::documents
