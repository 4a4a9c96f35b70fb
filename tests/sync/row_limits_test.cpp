// One bound for a whole row and one for a document's tags, the same at the
// commands and in phone sync: a record at the bound is taken by its command
// and travels both ways, one past it is refused by the command with a
// sentence, and a phone row past it is left out alone and reported while the
// rest of the exchange goes through. Row text lengthens the exchange's
// deadline as file bytes do, and a phone document that names another's file
// is left out alone too.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "mobile/continuation.h"
#include "support/temp_dir.h"
#include "sync_rows/row_fit.h"
#include "sync/sync_run.h"
#include "vault/text_limits.h"

namespace lark::sync {
namespace {

constexpr std::size_t L = vault::MAX_TEXT_BYTES;
constexpr std::size_t B = mobile::DEFAULT_MAX_ROW_BYTES;

// Rows of 16 MiB: the longer waits of SlowSyncRun.
class RowLimits : public SlowSyncRun {
 protected:
  std::string uid_of(const std::string& table, std::int64_t id) {
    return text("SELECT sync_uid FROM " + table + " WHERE id = " + std::to_string(id));
  }
  // The length of a stored row's text as the exchange sends it, counted by
  // the JSON writer itself.
  std::size_t sent_size(const std::string& table, std::int64_t id) {
    const auto row = read_synced_row(v.db(), *find_sync_table(table), uid_of(table, id));
    return row ? row->cols.dump().size() : 0;
  }
  std::int64_t rows_of(const std::string& table) { return count("SELECT COUNT(*) FROM " + table); }
};

// A record whose long texts hold `n` fill characters in all and whose first
// text starts with "x" and `pad` more plain characters; `fields` are filled
// last to first, each to at most L bytes.
struct Shape {
  std::string command;
  std::string first;                // the column of the first text
  std::vector<std::string> fields;  // the argument names of the texts, the first first
  std::function<Json(const std::vector<std::string>&)> args;  // the command's arguments from the texts
};

std::vector<std::string> texts_of(const Shape& s, const std::string& fill, std::size_t n, std::size_t pad) {
  std::vector<std::string> out(s.fields.size());
  out[0] = std::string(1 + pad, 'x');
  // Every text starts with a letter of its own: none is ever empty (which
  // some commands store as none), and each tag stays a tag of its own.
  for (std::size_t i = 1; i < out.size(); ++i) {
    out[i] = std::string(1, static_cast<char>('a' + (i - 1) % 26)) + std::to_string(i);
  }
  for (std::size_t i = out.size(); i-- > 0 && n > 0;) {
    const std::size_t room = (L - out[i].size()) / fill.size();
    const std::size_t k = std::min(room, n);
    for (std::size_t j = 0; j < k; ++j) out[i] += fill;
    n -= k;
  }
  EXPECT_EQ(n, 0u) << "the fields cannot hold the fill";
  return out;
}

struct RowCase {
  const char* what;
  const char* table;
  const char* noun;
  std::string fill;   // one character
  std::size_t width;  // the bytes it takes when sent
  Shape shape;
  bool tags;  // the texts after the first are tags
};

std::vector<RowCase> row_cases() {
  const Shape journal{"create_symptom_entry", "description", {"description", "condition", "impact"},
                      [](const std::vector<std::string>& t) {
                        return Json{{"new", {{"entryDate", "2026-01-05"}, {"description", t[0]}, {"condition", t[1]}, {"impact", t[2]}}}};
                      }};
  const Shape appointment{"create_appointment", "title", {"title", "apptType", "location", "notesBefore", "notesAfter"},
                          [](const std::vector<std::string>& t) {
                            return Json{{"new", {{"title", t[0]}, {"apptType", t[1]}, {"location", t[2]}, {"scheduledAt", "2026-02-01T09:00"},
                                                 {"notesBefore", t[3]}, {"notesAfter", t[4]}}}};
                          }};
  auto tagged = [](std::size_t tags) {
    std::vector<std::string> fields{"title"};
    for (std::size_t i = 0; i < tags; ++i) fields.push_back("tag");
    return Shape{"create_document", "title", fields, [](const std::vector<std::string>& t) {
                   return Json{{"new", {{"title", t[0]}, {"category", "Other"},
                                        {"tags", std::vector<std::string>(t.begin() + 1, t.end())}}}};
                 }};
  };
  return {
      {"JournalEntryOfControlCharacters", "symptom_entries", "journal entry", "\x01", 6, journal, false},
      {"AppointmentOfControlCharacters", "appointments", "appointment", "\x1f", 6, appointment, false},
      {"DocumentWith17TagsOfPlainText", "documents", "document", "p", 1, tagged(17), true},
      {"DocumentWith9TagsOfQuotes", "documents", "document", "\"", 2, tagged(9), true},
  };
}

// Each case its own test: every one moves rows of 16 MiB several times.
class RowBound : public RowLimits, public ::testing::WithParamInterface<RowCase> {};

// Each kind of record that can pass the bound with texts within their own
// limit, with plain, control and quote characters: taken at the bound and
// carried both ways, refused one byte past it by the command, and a phone
// version one byte past it is left out alone while a condition made on the
// phone arrives.
TEST_P(RowBound, AtTheBoundCrossesBothWaysAndOneBytePastIsRefused) {
  const RowCase& c = GetParam();

  const std::string table = c.table;
  auto make = [&](std::size_t n, std::size_t pad) { return c.shape.args(texts_of(c.shape, c.fill, n, pad)); };
  // The row's length with no fill, from a record of the same shape.
  const auto probe = v.ok(c.shape.command, make(0, 0))["id"].get<std::int64_t>();
  const std::size_t base = sent_size(table, probe);
  v.db().exec("DELETE FROM " + table + " WHERE id = " + std::to_string(probe));
  const std::size_t extra = B - base;

  // One byte past the bound: refused, nothing stored.
  const auto rows_before = rows_of(table);
  const Json refused = v.err(c.shape.command, make((extra + 1) / c.width, (extra + 1) % c.width));
  EXPECT_EQ(refused["kind"], "validation");
  EXPECT_EQ(refused["message"], "This " + std::string(c.noun) + " is too large to sync with a phone: its text " +
                                    (c.tags ? "and tags take " : "takes ") + "16,777,217 bytes when sent, and the limit is 16,777,216.");
  EXPECT_EQ(rows_of(table), rows_before);

  // At the bound: taken, and it reaches the phone as it is.
  const auto id = v.ok(c.shape.command, make(extra / c.width, extra % c.width))["id"].get<std::int64_t>();
  ASSERT_EQ(sent_size(table, id), B);
  const std::string row_uid = uid_of(table, id);
  Json r = sync_again_slow();
  ASSERT_FALSE(r.contains("error")) << r.dump().substr(0, 400);
  ASSERT_TRUE(store.rows[table].contains(row_uid));
  EXPECT_EQ(store.rows[table][row_uid].dump().size(), B);

  // The phone's user edits it, keeping its length: it comes back.
  auto& phone_row = store.rows[table][row_uid];
  std::string first = phone_row[c.shape.first].get<std::string>();
  first[0] = 'y';
  phone_row[c.shape.first] = first;
  phone_row["updated_at"] = phone_now(0ms);
  r = sync_again_slow();
  EXPECT_EQ(r, Json::parse(R"({"inserted":0,"updated":1,"deleted":0})")) << r.dump().substr(0, 400);
  EXPECT_EQ(text("SELECT substr(" + c.shape.first + ", 1, 1) FROM " + table + " WHERE id = " + std::to_string(id)), "y");

  // One byte more on the phone: that row alone stays out, and is reported.
  auto& longer = store.rows[table][row_uid];
  longer[c.shape.first] = "z" + longer[c.shape.first].get<std::string>();
  longer["updated_at"] = phone_now(0ms);
  const int n = 700;
  store.put("conditions", condition(n, "Made on the phone " + std::to_string(n), phone_now(0ms)));
  r = sync_again_slow();
  EXPECT_EQ(r, (Json{{"inserted", 1}, {"updated", 0}, {"deleted", 0},
                     {"refused", Json::array({Json{{"table", table}, {"uid", row_uid}, {"reason", "row too large"}}})}}))
      << r.dump().substr(0, 400);
  EXPECT_EQ(count("SELECT COUNT(*) FROM conditions WHERE sync_uid = '" + uid(n) + "'"), 1);
  EXPECT_EQ(text("SELECT substr(" + c.shape.first + ", 1, 1) FROM " + table + " WHERE id = " + std::to_string(id)), "y");
}

INSTANTIATE_TEST_SUITE_P(Records, RowBound, ::testing::ValuesIn(row_cases()),
                         [](const ::testing::TestParamInfo<RowCase>& p) { return std::string(p.param.what); });

// A change that would take a stored record past the bound is undone whole: an
// update of several fields, and a condition's new name that its journal
// entries would take.
TEST_F(RowLimits, ChangesThatWouldPassTheBoundAreUndoneWhole) {
  const std::string control(L, '\x01');  // 6 MiB as sent
  const auto knee = v.ok("create_condition", {{"name", "Knee"}, {"isServiceConnected", true}})["id"].get<std::int64_t>();
  const auto id = v.ok("create_symptom_entry", {{"new", {{"entryDate", "2026-01-05"}, {"relatedConditionId", knee},
                                                         {"description", control}, {"impact", control}}}})["id"]
                      .get<std::int64_t>();
  ASSERT_EQ(text("SELECT condition FROM symptom_entries"), "Knee");
  const std::string before = vault_dump(v.db());

  const Json update = v.err("update_symptom_entry", {{"id", id}, {"patch", {{"entryDate", "2026-01-06"}, {"condition", control},
                                                                            {"relatedConditionId", nullptr}}}});
  EXPECT_EQ(update["kind"], "validation");
  EXPECT_TRUE(update["message"].get<std::string>().starts_with("This journal entry is too large to sync with a phone: ")) << update;
  EXPECT_EQ(vault_dump(v.db()), before);

  EXPECT_EQ(v.err("update_condition", {{"id", knee}, {"name", control}}),
            (Json{{"kind", "validation"},
                  {"message", "This name would make a journal entry that names the condition too large to sync with a phone."}}));
  EXPECT_EQ(vault_dump(v.db()), before);
  // A name that keeps the entry within the bound is taken, the entry following it.
  v.ok("update_condition", {{"id", knee}, {"name", "Left knee"}});
  EXPECT_EQ(text("SELECT condition FROM symptom_entries"), "Left knee");
}

// Five texts of 1 MiB of quotes make an appointment of 10 MiB as sent, well
// within the bound: it crosses both ways.
TEST_F(RowLimits, AnAppointmentOfFiveMebibytesOfQuotesCrossesBothWays) {
  const std::string q(L, '"');
  const auto id = v.ok("create_appointment", {{"new", {{"title", q}, {"apptType", q}, {"location", q}, {"scheduledAt", "2026-02-01T09:00"},
                                                       {"notesBefore", q}, {"notesAfter", q}}}})["id"]
                      .get<std::int64_t>();
  const std::string row_uid = uid_of("appointments", id);
  ASSERT_FALSE(sync().contains("error"));
  auto& row = store.rows["appointments"][row_uid];
  EXPECT_EQ(row["notes_after"], q);
  row["notes_after"] = "Went well";
  row["updated_at"] = phone_now(0ms);
  EXPECT_EQ(sync_again_slow(), Json::parse(R"({"inserted":0,"updated":1,"deleted":0})"));
  EXPECT_EQ(text("SELECT notes_after FROM appointments"), "Went well");
  EXPECT_EQ(text("SELECT title FROM appointments"), q);
}

std::vector<std::string> numbered_tags(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("t" + std::to_string(i));
  return out;
}

// A thousand tags are taken by every command that sets tags and cross both
// ways; one more is refused by each command with a sentence, and a phone
// document with one more is left out alone while the rest arrives.
TEST_F(RowLimits, AThousandTagsCrossBothWaysAndOneMoreIsRefusedEverywhere) {
  const Json too_many = Json{{"kind", "validation"}, {"message", "A document can have at most 1,000 tags."}};
  testing::TempDir outside;
  const fs::path src = outside.path() / "letter.txt";
  std::ofstream(src) << "hello";
  auto fields = [](const std::vector<std::string>& tags) {
    return Json{{"title", "Letter"}, {"category", "Other"}, {"tags", tags}};
  };

  EXPECT_EQ(v.err("create_document", {{"new", fields(numbered_tags(1001))}}), too_many);
  EXPECT_EQ(v.err("import_document", {{"srcPath", src.string()}, {"new", fields(numbered_tags(1001))}}), too_many);
  EXPECT_EQ(rows_of("documents"), 0);
  EXPECT_EQ(rows_of("tags"), 0);

  // Counted as stored: a tag given twice (in another case) counts once.
  auto tags = numbered_tags(1000);
  tags.push_back("T999");
  const auto id = v.ok("import_document", {{"srcPath", src.string()}, {"new", fields(tags)}})["id"].get<std::int64_t>();
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_tags WHERE document_id = " + std::to_string(id)), 1000);
  // Setting tags, for one document or for several in turn, stops at the bound.
  EXPECT_EQ(v.err("set_document_tags", {{"id", id}, {"tags", numbered_tags(1001)}}), too_many);
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_tags WHERE document_id = " + std::to_string(id)), 1000);
  EXPECT_EQ(v.ok("set_document_tags", {{"id", id}, {"tags", numbered_tags(1000)}}).size(), 1000u);

  const std::string doc_uid = uid_of("documents", id);
  ASSERT_FALSE(sync().contains("error"));
  auto& row = store.rows["documents"][doc_uid];
  EXPECT_EQ(row["__tags__"].size(), 1000u);

  // The phone's user edits the document: it comes back with its tags.
  row["title"] = "Letter, read";
  row["updated_at"] = phone_now(0ms);
  EXPECT_EQ(sync_again_slow(), Json::parse(R"({"inserted":0,"updated":1,"deleted":0})"));
  EXPECT_EQ(text("SELECT title FROM documents"), "Letter, read");
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_tags"), 1000);

  // One more tag on the phone: that document alone stays out.
  auto& more = store.rows["documents"][doc_uid];
  more["__tags__"].push_back("one more");
  more["updated_at"] = phone_now(0ms);
  store.put("conditions", condition(600, "Made on the phone", phone_now(0ms)));
  EXPECT_EQ(sync_again_slow(),
            (Json{{"inserted", 1}, {"updated", 0}, {"deleted", 0},
                  {"refused", Json::array({Json{{"table", "documents"}, {"uid", doc_uid}, {"reason", "too many tags in row of documents"}}})}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conditions WHERE sync_uid = '" + uid(600) + "'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM document_tags"), 1000);
  EXPECT_EQ(text("SELECT COUNT(*) FROM tags WHERE name = 'one more'"), "0");
}

// Two documents on the phone that name one file: the second is left out
// alone (reported in the answer), the first and a condition made on the phone
// arrive, and so does what the phone makes later, while the phone keeps both.
TEST_F(RowLimits, TwoPhoneDocumentsNamingOneFileLeaveOnlyOneOut) {
  const std::string rel = "blobs/shared.trb";
  store.put("documents", document(1, at(1), rel, 3));
  store.put("documents", document(2, at(2), rel, 3));
  store.files[rel] = bytes_of("abc");
  store.put("conditions", condition(3, "Knee", at(3)));
  const Json refused = Json::array(
      {Json{{"table", "documents"}, {"uid", uid(2)}, {"reason", "a phone document names the file of another document"}}});

  EXPECT_EQ(sync(), (Json{{"inserted", 2}, {"updated", 0}, {"deleted", 0}, {"refused", refused}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conditions WHERE sync_uid = '" + uid(3) + "'"), 1);
  EXPECT_EQ(text("SELECT file_blob_path FROM documents WHERE sync_uid = '" + uid(1) + "'"), rel);
  EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE sync_uid = '" + uid(2) + "'"), 0);
  EXPECT_EQ(read_file(rel), bytes_of("abc"));

  store.put("conditions", condition(4, "Hip", phone_now(0ms)));
  EXPECT_EQ(sync_again(), (Json{{"inserted", 1}, {"updated", 0}, {"deleted", 0}, {"refused", refused}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM conditions WHERE sync_uid = '" + uid(4) + "'"), 1);
  EXPECT_EQ(store.rows["documents"].size(), 2u);
}

// Rows stored before the commands kept these bounds (written here straight
// into the database) are not sent, and reported: the phone, which would
// refuse them and with them the whole exchange, takes everything else.
TEST_F(RowLimits, StoredRowsPastTheBoundsAreNotSentAndTheRestCrosses) {
  v.db().exec("INSERT INTO symptom_entries (entry_date, created_at, description) VALUES ('2026-01-05', '2026-01-05', 'Small')");
  v.db()
      .prepare("INSERT INTO symptom_entries (entry_date, created_at, description) VALUES ('2026-01-05', '2026-01-05', ?1)")
      .bind(1, std::string(B, 'd'))
      .run();
  const std::string big_uid = uid_of("symptom_entries", v.db().last_insert_rowid());
  v.db().exec("INSERT INTO documents (title, category, file_blob_path, added_at) VALUES ('Tagged', 'Other', '', '2026-01-05')");
  const auto doc = v.db().last_insert_rowid();
  for (int i = 0; i < 1001; ++i) {
    v.db().exec("INSERT INTO tags (name) VALUES ('t" + std::to_string(i) + "')");
    v.db().exec("INSERT INTO document_tags (document_id, tag_id) VALUES (" + std::to_string(doc) + ", " +
                std::to_string(v.db().last_insert_rowid()) + ")");
  }
  const Json r = sync_again_slow();
  EXPECT_EQ(r, (Json{{"inserted", 0}, {"updated", 0}, {"deleted", 0},
                     {"refused", Json::array({Json{{"table", "documents"}, {"uid", uid_of("documents", doc)},
                                                   {"reason", "not sent: too many tags in row of documents"}},
                                              Json{{"table", "symptom_entries"}, {"uid", big_uid}, {"reason", "not sent: row too large"}}})}}))
      << r.dump().substr(0, 400);
  ASSERT_EQ(store.rows["symptom_entries"].size(), 1u);
  EXPECT_EQ(store.rows["symptom_entries"].begin()->second["description"], "Small");
  EXPECT_TRUE(store.rows["documents"].empty());
}

// 40 journal entries of 1 MiB each way, moved at the slowest rate the
// exchange allows (every message takes its bytes' time at that rate on the
// run's clock): more than the bare deadline of two minutes, and the exchange
// completes. At half that rate it times out and leaves the vault as it was.
TEST_F(RowLimits, RowTextLengthensTheDeadlineAtTheSlowestRateAllowed) {
  const std::uint64_t rate = ExchangeLimits{}.min_bytes_per_second;
  ASSERT_EQ(ExchangeLimits{}.base_time, std::chrono::minutes(2));
  struct Case {
    const char* what;
    int slowdown;  // how many times the slowest rate's time each message takes
    bool in_time;
  };
  const Case cases[] = {
      {"at the slowest rate allowed", 1, true},
      {"at half that rate", 2, false},
  };
  constexpr int kEntries = 40;
  {
    vault::Transaction tx(v.db());
    auto st = v.db().prepare(
        "INSERT INTO symptom_entries (entry_date, created_at, severity, description) VALUES ('2026-01-05', '2026-01-05', 3, ?1)");
    for (int i = 0; i < kEntries; ++i) {
      st.bind(1, std::to_string(i) + std::string(L - 8, 'd')).run();
      st.reset();
    }
    tx.commit();
  }
  int next = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MovedClock clock;
    v.services.sync.options.exchange.clock = clock.now();
    v.services.sync.options.session_timeout = 600s;  // the per-frame time-out stays out of the way
    phone = testing::TestPhone{120s};
    store = PhoneStore{};
    for (int i = 0; i < kEntries; ++i) {
      store.put("symptom_entries", Json{{"sync_uid", uid(++next)}, {"updated_at", at(i)}, {"entry_date", "2026-01-05"},
                                        {"created_at", "2026-01-05"}, {"severity", 3},
                                        {"description", std::to_string(i) + std::string(L - 8, 'p')}});
    }
    const std::string before = vault_dump(v.db());
    auto take_time = [&](const mobile::Msg& m) {
      const auto bytes = static_cast<std::int64_t>(mobile::encode_msg(m).size()) * c.slowdown;
      clock.advance(std::chrono::nanoseconds(bytes * 1'000'000'000 / static_cast<std::int64_t>(rate)));
    };

    pair();
    auto answer = confirm_async();
    auto& ch = phone.channel();
    std::size_t received = 0;
    std::string phone_failure;
    try {
      mobile::send_manifest(ch, store.manifest());
      const auto desktop = mobile::recv_manifest(ch);
      mobile::send_want(ch, store.want_of(desktop));
      const auto want = mobile::recv_want(ch);
      for (const auto& m : store.answer(want)) {
        mobile::send_msg(ch, m);
        take_time(m);
      }
      mobile::send_msg(ch, mobile::DoneSending{});
      mobile::RowAssembler parts;
      for (;;) {
        mobile::Msg m = mobile::recv_msg(ch);
        take_time(m);
        if (auto* p = std::get_if<mobile::RowPart>(&m)) {
          if (parts.add(std::move(*p))) ++received;
        } else if (std::holds_alternative<mobile::Row>(m)) {
          ++received;
        } else if (std::holds_alternative<mobile::DoneSending>(m)) {
          break;
        }
      }
    } catch (const mobile::SyncError& e) {
      phone_failure = e.what();
    }
    ch.abort();  // the phone hangs up
    const auto r = answer.get();
    if (c.in_time) {
      EXPECT_EQ(r.json, R"({"inserted":40,"updated":0,"deleted":0})");
      EXPECT_EQ(phone_failure, "");
      EXPECT_EQ(received, static_cast<std::size_t>(kEntries));
      EXPECT_EQ(rows_of("symptom_entries"), 2 * kEntries);
    } else {
      EXPECT_EQ(r.json, R"({"kind":"io","message":"sync timed out"})");
      EXPECT_EQ(vault_dump(v.db()), before);
    }
  }
}

}  // namespace
}  // namespace lark::sync
