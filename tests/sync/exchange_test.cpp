// Whole sync runs through "sync_phone_confirm", with the test phone paired
// over loopback: what moves each way (rows, files, deletions), what a hostile
// or broken phone is refused, and how a run ends when the phone stalls or the
// vault is locked meanwhile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <future>
#include <new>
#include <thread>

#include "core/hex.h"
#include "platform/fake/fake_events.h"
#include "support/app_env.h"
#include "support/file_ops.h"
#include "support/test_phone.h"
#include "support/test_phone_exchange.h"
#include "support/test_vault.h"
#include "sync/pairing.h"
#include "sync/fixtures.h"
#include "sync/sync_run.h"
#include "encrypted_files/blob.h"
#include "vault/session.h"

namespace lark::sync {
namespace {

TEST_F(SyncRun, EmptySyncAndOnePhonePerStart) {
  pair();
  // The start took its one connection: another phone cannot even connect.
  EXPECT_THROW(testing::connect_loopback(port), std::runtime_error);
  auto answer = confirm_async();
  const auto saw = testing::run_phone_exchange(phone.channel(), store);
  auto r = answer.get();
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.json, R"({"inserted":0,"updated":0,"deleted":0})");
  EXPECT_EQ(saw.manifest.tables.size(), 6u);
  for (const auto& [name, list] : saw.manifest.tables) EXPECT_TRUE(list.empty()) << name;
  EXPECT_TRUE(saw.manifest.tombstones.empty());
  EXPECT_TRUE(saw.want.tables.empty());
  EXPECT_TRUE(saw.rows.empty());
  // The session was used once.
  EXPECT_EQ(v.err("sync_phone_confirm"), Json::parse(R"({"kind":"validation","message":"No phone is connected."})"));
}

TEST_F(SyncRun, BothDirectionsWithFilesTagsAndDeletions) {
  // The desktop: a condition, a document with a two-chunk file and a tag, a
  // document whose file has gone missing, and a deadline the phone deleted.
  v.db().exec("INSERT INTO conditions (name, is_service_connected, va_rating) VALUES ('Tinnitus', 1, 10)");
  const std::string big(40000, 'x');
  const std::string rel = desktop_file(big);
  v.db().prepare("INSERT INTO documents (title, category, file_blob_path, file_size, added_at, related_condition_id) "
                 "VALUES ('DD-214', 'service', ?1, 40000, '2026-01-02', 1)")
      .bind(1, rel)
      .run();
  v.db().exec("INSERT INTO tags (name) VALUES ('army'); INSERT INTO document_tags VALUES (1, 1);");
  v.db().exec("INSERT INTO documents (title, category, file_blob_path, added_at) "
              "VALUES ('Lost', 'medical', 'blobs/00000000000000000000000000000000.trb', '2026-01-02')");
  v.db().exec("INSERT INTO deadlines (title, due_date, created_at) VALUES ('Appeal', '2027-01-01', '2026-01-01')");
  const std::string deadline_uid = text("SELECT sync_uid FROM deadlines");
  // A journal entry deleted on the desktop: its deletion travels to the phone.
  v.db().exec("INSERT INTO symptom_entries (entry_date, severity, description, created_at) "
              "VALUES ('2026-01-03', 4, 'Ringing', '2026-01-03')");
  const std::string entry_uid = text("SELECT sync_uid FROM symptom_entries");
  v.db().exec("DELETE FROM symptom_entries");

  // The phone: a condition, a document (file under "aux/", empty tags) pointing
  // at it, a second document with an empty file, an appointment pointing at the
  // desktop's condition, and the deadline's deletion.
  store.put("conditions", condition(1, "Knee", at(1)));
  store.put("documents", document(2, at(2), "aux/scan.pdf", 100000, Json::array({"knee", "mri"})));
  store.files["aux/scan.pdf"] = pattern(100000);
  store.put("documents", document(3, at(3), "blobs/empty.trb", 0));
  store.files["blobs/empty.trb"] = {};
  // The phone holds the desktop's condition from an earlier exchange, so its
  // appointment can point at it.
  store.put("conditions", Json{{"sync_uid", text("SELECT sync_uid FROM conditions")},
                               {"updated_at", text("SELECT updated_at FROM conditions")}, {"name", "Tinnitus"},
                               {"is_service_connected", 1}, {"va_rating", 10}, {"bilateral_limb", nullptr}});
  store.put("appointments", appointment(4, at(4), text("SELECT sync_uid FROM conditions")));
  // Deleted on the phone after the desktop's last edit.
  store.tombstones.push_back({"deadline", deadline_uid, text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 hour')")});

  testing::PhoneSaw saw;
  const Json r = sync(&saw);
  EXPECT_EQ(r, Json::parse(R"({"inserted":4,"updated":0,"deleted":1})"));

  // On the desktop.
  EXPECT_EQ(count("SELECT COUNT(*) FROM deadlines"), 0);
  EXPECT_EQ(text("SELECT c.name FROM appointments a JOIN conditions c ON c.id = a.related_condition_id"), "Tinnitus");
  EXPECT_EQ(text("SELECT group_concat(t.name) FROM document_tags dt JOIN tags t ON t.id = dt.tag_id JOIN documents d "
                 "ON d.id = dt.document_id WHERE d.sync_uid = '" + uid(2) + "' ORDER BY t.name"),
            "knee,mri");
  EXPECT_EQ(vault::decrypt_blob(v.dir.path(), v.session().key.span(), "blobs/" + rel.substr(6)),
            bytes_of(big));
  auto read_aux = [&](const std::string& r2) {
    core::Bytes out;
    auto reader = vault::BlobReader::open_file(v.dir.path() / r2);
    reader.decrypt(v.session().key.span(), [&](std::span<const std::uint8_t> p) { out.insert(out.end(), p.begin(), p.end()); });
    return out;
  };
  EXPECT_EQ(read_aux("aux/scan.pdf"), pattern(100000));
  EXPECT_EQ(fs::file_size(v.dir.path() / "blobs/empty.trb"), 32u);
  EXPECT_EQ(read_aux("blobs/empty.trb"), core::Bytes{});
  // No temporary file is left.
  for (const auto& f : vault_files()) EXPECT_EQ(f.find(".part"), std::string::npos) << f;

  // On the phone: both desktop documents and their condition; the file that
  // exists in two chunks, the missing one not at all.
  std::set<std::string> got;
  auto field = [](const mobile::Row& row, const char* key) { return row.cols.value(key, Json()).dump(); };
  for (const auto& row : saw.rows) got.insert(row.table + ":" + field(row, "title") + field(row, "name"));
  EXPECT_EQ(got, (std::set<std::string>{R"(conditions:null"Tinnitus")", R"(documents:"DD-214"null)",
                                        R"(documents:"Lost"null)"}));
  bool entry_tombstone = false;
  for (const auto& t : saw.manifest.tombstones) entry_tombstone |= t.entity_type == "symptom_entry" && t.sync_uid == entry_uid;
  EXPECT_TRUE(entry_tombstone) << "the desktop's deletion is in the manifest the phone reads";
  EXPECT_EQ(saw.files.size(), 1u);
  EXPECT_EQ(saw.files[rel], bytes_of(big));
  EXPECT_EQ(saw.chunk_messages, 2u);
  for (const auto& row : saw.rows) {
    if (row.table != "documents" || row.cols.value("title", "") != "DD-214") continue;
    EXPECT_EQ(row.cols.value("__tags__", Json()), Json::array({"army"}));
    EXPECT_EQ(row.cols.value("__fk__related_condition_id", Json()),
              text("SELECT sync_uid FROM conditions WHERE name = 'Tinnitus'"));
    EXPECT_FALSE(row.cols.contains("related_condition_id"));
  }
}

TEST_F(SyncRun, AFilePresentAlreadyIsNeverReplaced) {
  const std::string rel = desktop_file("desktop copy");
  v.db().prepare("INSERT INTO documents (title, category, file_blob_path, added_at) VALUES ('Note', 'medical', ?1, "
                 "'2026-01-02')")
      .bind(1, rel)
      .run();
  // The phone edited the same document later and sends its own bytes along.
  Json doc = document(0, text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 hour')"), rel, 5);
  doc["sync_uid"] = text("SELECT sync_uid FROM documents");
  store.put("documents", doc);
  store.files[rel] = bytes_of("phone");
  EXPECT_EQ(sync(), Json::parse(R"({"inserted":0,"updated":1,"deleted":0})"));
  EXPECT_EQ(text("SELECT title FROM documents"), "Letter 0");
  EXPECT_EQ(vault::decrypt_blob(v.dir.path(), v.session().key.span(), rel), bytes_of("desktop copy"));
  for (const auto& f : vault_files()) EXPECT_EQ(f.find(".part"), std::string::npos) << f;
}

// A phone row that leaves a document's file out, sends it empty, or names a
// file it never sends keeps the desktop's file and its description, and the
// clean-up at the next unlock keeps every such file; a row that brings its
// replacement file does replace it.
TEST_F(SyncRun, APhoneRowNeverTakesADocumentsFileAwayAcrossLockAndUnlock) {
  testing::AppFolderEnv app;
  testing::FastKdf kdf;
  v.ok("lock");
  v.ok("setup", {{"password", "password1"}});
  const fs::path dir = *v.session().data_dir;
  struct Case {
    std::string name;
    std::function<void(Json&)> edit;
    bool replaced;
  };
  const Case cases[] = {
      {"left out", [](Json& d) { d.erase("file_blob_path"); d.erase("file_size"); }, false},
      {"left out, with a name, size and type",
       [](Json& d) {
         d.erase("file_blob_path");
         d["original_filename"] = "phone.txt";
         d["mime_type"] = "text/plain";
         d["file_size"] = 7;
       },
       false},
      {"empty", [](Json& d) { d["file_blob_path"] = ""; d["file_size"] = 0; }, false},
      {"not sent", [](Json& d) { d["file_blob_path"] = "blobs/never-sent.trb"; }, false},
      {"replaced", [](Json& d) { d["file_blob_path"] = "aux/new.pdf"; }, true},
  };
  const std::string later = text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 hour')");
  std::vector<std::string> rels;
  for (const auto& c : cases) {
    const std::string rel = vault::write_blob_file(dir, v.session().key.span(), bytes_of("desktop " + c.name));
    // Older than any grace the clean-up allows for a file still being written.
    fs::last_write_time(dir / rel, fs::file_time_type::clock::now() - std::chrono::hours(1));
    v.db().prepare("INSERT INTO documents (title, category, file_blob_path, original_filename, mime_type, file_size, "
                   "added_at) VALUES (?1, 'medical', ?2, 'orig.pdf', 'application/pdf', 42, '2026-01-02')")
        .bind(1, c.name)
        .bind(2, rel)
        .run();
    Json d = document(0, later, "blobs/unused.trb", 5);
    d["sync_uid"] = text("SELECT sync_uid FROM documents WHERE title = '" + c.name + "'");
    d["title"] = c.name + " (phone)";
    c.edit(d);
    store.put("documents", d);
    rels.push_back(rel);
  }
  store.files["aux/new.pdf"] = bytes_of("phone replacement");
  EXPECT_EQ(sync(), Json::parse(R"({"inserted":0,"updated":5,"deleted":0})"));
  // The phone, whose clock runs an hour ahead, takes back every kept file in
  // the same exchange.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Json& on_phone = store.rows["documents"][text("SELECT sync_uid FROM documents WHERE title = '" + cases[i].name + " (phone)'")];
    EXPECT_EQ(on_phone.value("file_blob_path", Json()), cases[i].replaced ? Json("aux/new.pdf") : Json(rels[i]));
    EXPECT_EQ(on_phone.at("title"), cases[i].name + " (phone)");
  }

  v.ok("lock");
  v.ok("unlock", {{"password", "password1"}});
  auto decrypted = [&](const std::string& rel) {
    std::string out;
    auto reader = vault::BlobReader::open_file(dir / rel);
    reader.decrypt(v.session().key.span(), [&](std::span<const std::uint8_t> p) { out.append(p.begin(), p.end()); });
    return out;
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string where = " FROM documents WHERE title = '" + c.name + " (phone)'";
    if (c.replaced) {
      EXPECT_EQ(text("SELECT file_blob_path" + where), "aux/new.pdf");
      EXPECT_EQ(decrypted("aux/new.pdf"), "phone replacement");
    } else {
      EXPECT_EQ(text("SELECT file_blob_path" + where), rels[i]);
      EXPECT_EQ(text("SELECT original_filename || ' ' || mime_type || ' ' || file_size" + where),
                "orig.pdf application/pdf 42");
      EXPECT_EQ(decrypted(rels[i]), "desktop " + c.name);
    }
  }
  EXPECT_FALSE(fs::exists(dir / rels[4])) << "the replaced file is an orphan the clean-up removes";
}

// Condition names with a phone that keeps them unique and merges rows in the
// order they arrive: whatever names both sides made, two exchanges leave both
// with the same names, every record with its condition and every journal
// entry naming its condition's name, the phone's merge never fails, and a
// third exchange moves nothing either way.
TEST_F(SyncRun, SameConditionNamesConvergeWithAPhoneThatKeepsNamesUnique) {
  struct Case {
    std::string name;
    std::vector<std::string> desktop;  // the desktop's conditions, "Tinnitus" first
    std::vector<std::string> phone;    // the phone's, "Tinnitus" first
    int phone_ahead_s;                 // how far the phone's clock runs ahead
    std::string phone_tinnitus;        // what the phone's "Tinnitus" ends up called
  };
  const std::vector<Case> cases = {
      {"both made Tinnitus", {"Tinnitus"}, {"Tinnitus"}, 0, "Tinnitus (phone)"},
      {"(phone) taken on the desktop", {"Tinnitus", "Tinnitus (phone)"}, {"Tinnitus"}, 0, "Tinnitus (phone 2)"},
      {"(phone) taken on the phone", {"Tinnitus"}, {"Tinnitus", "Tinnitus (phone)"}, 0, "Tinnitus (phone 2)"},
      {"the phone's clock 10 minutes ahead", {"Tinnitus"}, {"Tinnitus"}, 600, "Tinnitus (phone)"},
      {"no clash: a phone's own (phone) name stays", {"Knee"}, {"Tinnitus (phone)"}, 0, "Tinnitus (phone)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* table : {"symptom_entries", "documents", "appointments", "conditions", "tombstones"}) {
      v.db().exec(std::string("DELETE FROM ") + table);
    }
    store = PhoneStore{};
    // The desktop: its conditions, and a document, an appointment and a
    // journal entry for the first.
    for (const auto& name : c.desktop) v.db().prepare("INSERT INTO conditions (name) VALUES (?1)").bind(1, name).run();
    const std::string first = text("SELECT id FROM conditions ORDER BY id LIMIT 1");
    v.db().exec("INSERT INTO documents (title, category, added_at, related_condition_id) VALUES ('Audiogram', "
                "'medical', '2026-01-02', " + first + ")");
    v.db().exec("INSERT INTO appointments (title, scheduled_at, related_condition_id) VALUES ('Hearing test', "
                "'2026-02-01T09:00', " + first + ")");
    v.db().prepare("INSERT INTO symptom_entries (entry_date, severity, description, created_at, condition, "
                   "related_condition_id) VALUES ('2026-01-04', 3, 'Buzz', '2026-01-04', ?1, " + first + ")")
        .bind(1, c.desktop[0])
        .run();
    // The phone: the same for its first condition, dated by its own clock.
    auto phone_time = [&](int k) {
      return text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '" + std::to_string(c.phone_ahead_s - 60 + k) +
                  " seconds')");
    };
    for (std::size_t i = 0; i < c.phone.size(); ++i) {
      store.put("conditions", condition(1 + static_cast<int>(i), c.phone[i], phone_time(static_cast<int>(i))));
    }
    Json doc = document(10, phone_time(10), "", 0);
    doc["__fk__related_condition_id"] = uid(1);
    store.put("documents", doc);
    store.put("appointments", appointment(11, phone_time(11), uid(1)));
    store.put("symptom_entries", journal_entry(12, phone_time(12), c.phone[0], uid(1)));

    for (int run = 1; run <= 2; ++run) {
      phone = testing::TestPhone{5s};
      const Json r = sync();
      ASSERT_TRUE(r.contains("inserted")) << "exchange " << run << ": " << r.dump();
    }

    // Both sides hold the same names, the phone's first condition under its
    // new name.
    std::set<std::string> desktop_names;
    auto st = v.db().prepare("SELECT name FROM conditions");
    while (st.step()) desktop_names.insert(st.text(0));
    EXPECT_EQ(store.condition_names(), desktop_names);
    EXPECT_EQ(text("SELECT name FROM conditions WHERE sync_uid = '" + uid(1) + "'"), c.phone_tinnitus);
    EXPECT_EQ(store.rows["conditions"][uid(1)].at("name"), c.phone_tinnitus);
    // Every record keeps its condition, on both sides.
    for (const char* table : {"documents", "appointments", "symptom_entries"}) {
      SCOPED_TRACE(table);
      EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE related_condition_id IS NULL"), 0);
      EXPECT_EQ(text(std::string("SELECT c.sync_uid FROM ") + table +
                     " x JOIN conditions c ON c.id = x.related_condition_id WHERE x.sync_uid IN ('" + uid(10) + "', '" + uid(11) + "', '" + uid(12) + "')"),
                uid(1));
      ASSERT_EQ(store.rows[table].size(), 2u);
      for (const auto& [u, cols] : store.rows[table]) {
        ASSERT_TRUE(cols.at("__fk__related_condition_id").is_string()) << u;
        EXPECT_TRUE(store.rows["conditions"].contains(cols.at("__fk__related_condition_id").get<std::string>())) << u;
      }
    }
    // Journal entries name their condition's name, on both sides, so that
    // filtering by either name gives that condition's entries.
    EXPECT_EQ(store.rows["symptom_entries"][uid(12)].at("condition"), c.phone_tinnitus);
    for (const auto& name : {c.desktop[0], c.phone_tinnitus}) {
      const Json entries = v.ok("list_symptom_entries", {{"filter", {{"condition", name}}}});
      ASSERT_EQ(entries.size(), 1u) << name << ": " << entries;
      const std::string owner = name == c.phone_tinnitus ? uid(1) : text("SELECT sync_uid FROM conditions WHERE id = " + first);
      EXPECT_EQ(text("SELECT sync_uid FROM conditions WHERE id = " + entries[0]["relatedConditionId"].dump()), owner);
    }

    // Settled: nothing moves either way.
    phone = testing::TestPhone{5s};
    testing::PhoneSaw saw;
    EXPECT_EQ(sync(&saw), Json::parse(R"({"inserted":0,"updated":0,"deleted":0})"));
    EXPECT_TRUE(saw.rows.empty()) << saw.rows.size() << " rows went to the phone, the first of " << saw.rows[0].table;
    EXPECT_TRUE(wants_condition_names_only(saw.want, store));
  }
}

// A phone whose merge of what the desktop sent fails resets the connection:
// the desktop's answer is a failure, not a success.
TEST_F(SyncRun, APhoneThatRefusesWhatItWasSentFailsTheExchange) {
  v.db().exec("INSERT INTO conditions (name) VALUES ('Back')");
  testing::PhoneHooks hooks;
  // Behind the desktop's back, the phone makes "Back" too after the manifests.
  hooks.edit_sends = [&](std::vector<mobile::Msg>&) { store.put("conditions", condition(50, "Back", at(50))); };
  const Json r = sync(nullptr, hooks);
  ASSERT_TRUE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["error"]["kind"], "io");
  EXPECT_TRUE(r["error"]["message"].get<std::string>().starts_with("recv: ")) << r.dump();
  EXPECT_TRUE(r["phone"].get<std::string>().find("UNIQUE") != std::string::npos) << r.dump();
}

// A document the phone deleted leaves the featured list with its row, so the
// next document, which takes the same id, is not shown as featured.
TEST_F(SyncRun, APhoneDeletionUnpinsTheDocument) {
  v.db().exec("INSERT INTO documents (title, category, added_at) VALUES ('Kept', 'medical', '2026-01-02'), "
              "('Gone', 'medical', '2026-01-02')");
  v.ok("toggle_featured_document", {{"id", 1}});
  v.ok("toggle_featured_document", {{"id", 2}});
  store.tombstones.push_back({"document", text("SELECT sync_uid FROM documents WHERE id = 2"),
                              text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '+1 hour')")});
  EXPECT_EQ(sync(), Json::parse(R"({"inserted":0,"updated":0,"deleted":1})"));
  v.db().exec("INSERT INTO documents (title, category, added_at) VALUES ('New', 'medical', '2026-01-03')");
  EXPECT_EQ(text("SELECT id FROM documents WHERE title = 'New'"), "2");
  const Json featured = v.ok("list_featured_documents");
  ASSERT_EQ(featured.size(), 1u) << featured;
  EXPECT_EQ(featured[0]["title"], "Kept");
}

TEST_F(SyncRun, WantedRowsAreServedOnceAndGoneOnesSkipped) {
  v.db().exec("INSERT INTO record_requests (what, source, requested_on, status, created_at) VALUES ('STRs', 'NPRC', '2026-01-01', 'waiting', '2026-01-01')");
  const std::string have = text("SELECT sync_uid FROM record_requests");
  testing::PhoneHooks hooks;
  hooks.edit_want = [&](mobile::Want& w) {
    auto& list = w.tables["record_requests"];
    list.assign(1400, have);
    list.push_back(uid(999));  // never on the desktop
    w.tables["no_such_table"] = {have};
  };
  testing::PhoneSaw saw;
  EXPECT_EQ(sync(&saw, hooks), Json::parse(R"({"inserted":0,"updated":0,"deleted":0})"));
  ASSERT_EQ(saw.rows.size(), 1u);
  EXPECT_EQ(saw.rows[0].cols.value("sync_uid", ""), have);
}

TEST_F(SyncRun, ConfirmNeedsAPhoneAndAnOpenVault) {
  EXPECT_EQ(v.err("sync_phone_confirm"), Json::parse(R"({"kind":"validation","message":"No phone is connected."})"));

  pair();
  {
    std::lock_guard g(v.services.state.mu);
    vault::lock_vault(v.session());
  }
  EXPECT_EQ(v.err("sync_phone_confirm"), Json::parse(R"({"kind":"validation","message":"Unlock your vault first."})"));
  EXPECT_THROW(mobile::recv_msg(phone.channel()), mobile::SyncError) << "the phone must pair again";
  EXPECT_EQ(v.err("sync_phone_confirm"), Json::parse(R"({"kind":"validation","message":"No phone is connected."})"));
}

TEST_F(SyncRun, ASessionFromBeforeACancelOrANewStartIsNeverConfirmed) {
  pair();
  v.ok("sync_phone_cancel");
  EXPECT_EQ(v.err("sync_phone_confirm")["message"], "No phone is connected.");

  pair();
  v.ok("sync_phone_start");  // a new start: the paired phone is not the one its code shows
  EXPECT_EQ(v.err("sync_phone_confirm")["message"], "No phone is connected.");
  EXPECT_THROW(mobile::recv_msg(phone.channel()), mobile::SyncError);
}

TEST_F(SyncRun, ConnectionClosedMidStreamLeavesTheVaultUnchanged) {
  v.db().exec("INSERT INTO conditions (name) VALUES ('Back')");
  const std::string before = vault_dump(v.db());
  const auto files_before = vault_files();
  store.put("conditions", condition(1, "Knee", at(1)));
  store.put("documents", document(2, at(2), "blobs/scan.trb", 100000));
  store.files["blobs/scan.trb"] = pattern(100000);
  pair();
  auto answer = confirm_async();
  mobile::send_manifest(phone.channel(), store.manifest());
  const auto desktop = mobile::recv_manifest(phone.channel());
  mobile::send_want(phone.channel(), mobile::Want{});
  const auto want = mobile::recv_want(phone.channel());
  auto sends = store.answer(want);
  ASSERT_EQ(sends.size(), 5u);  // two rows, three chunks
  for (std::size_t i = 0; i < 3; ++i) mobile::send_msg(phone.channel(), sends[i]);  // the file half sent
  phone = testing::TestPhone{};  // the phone goes away
  auto r = answer.get();
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(Json::parse(r.json)["kind"], "io");
  EXPECT_TRUE(Json::parse(r.json)["message"].get<std::string>().starts_with("recv: ")) << r.json;
  EXPECT_EQ(vault_dump(v.db()), before);
  EXPECT_EQ(vault_files(), files_before);
}

// A phone that sends one bad thing; the run is refused and the vault and its
// folder are as before.
struct Hostile {
  const char* name;
  std::function<void(PhoneStore&, testing::PhoneHooks&)> set_up;
  const char* failure;  // the start of the confirm's message
};

TEST_F(SyncRun, HostileInputsAreRefusedWithTheVaultUnchanged) {
  auto replace_row = [](std::function<void(Json&)> edit) {
    return [edit](PhoneStore& s, testing::PhoneHooks& h) {
      s.put("conditions", condition(1, "Knee", at(1)));
      h.edit_sends = [edit](std::vector<mobile::Msg>& msgs) {
        for (auto& m : msgs) {
          if (auto* r = std::get_if<mobile::Row>(&m)) edit(r->cols);
        }
      };
    };
  };
  auto with_document = [](const std::string& rel) {
    return [rel](PhoneStore& s, testing::PhoneHooks&) {
      s.put("documents", document(2, at(2), rel, 3));
      s.files[rel] = bytes_of("abc");
    };
  };
  const std::vector<Hostile> cases = {
      {"path climbing out", with_document("blobs/../vault.db"), "bad blob path"},
      {"absolute path", with_document("/etc/passwd"), "bad blob path"},
      {"other folder", with_document("staging/x"), "bad blob path"},
      {"a path in a folder below", with_document("blobs/a/b"), "bad blob path"},
      {"two dots in the name", with_document("aux/a..b"), "bad blob path"},
      {"text in an integer column", replace_row([](Json& c) { c["va_rating"] = "thirty"; }), "bad value for conditions.va_rating"},
      {"array in a text column", replace_row([](Json& c) { c["name"] = Json::array({1}); }), "bad value for conditions.name"},
      {"future row time", replace_row([](Json& c) { c["updated_at"] = "9999-12-31T23:59:59.999Z"; }),
       "time too far in the future in row of conditions"},
      {"malformed row time", replace_row([](Json& c) { c["updated_at"] = "2026-01-01 00:00:00"; }), "bad time in row of conditions"},
      {"capital uid", replace_row([](Json& c) { c["sync_uid"] = "0123456789ABCDEF0123456789ABCDEF"; }),
       "bad sync uid in row of conditions"},
      {"future tombstone",
       [](PhoneStore& s, testing::PhoneHooks&) { s.tombstones.push_back({"condition", uid(7), "9999-01-01T00:00:00.000Z"}); },
       "time too far in the future in tombstone"},
      {"long tombstone uid",
       [](PhoneStore& s, testing::PhoneHooks&) {
         // As long as one message allows (a longer one cannot even be sent).
         s.tombstones.push_back({"condition", std::string(48000, 'a'), "2026-01-01T00:00:00.000Z"});
       },
       "bad sync uid in tombstone"},
      {"future manifest time", [](PhoneStore& s, testing::PhoneHooks&) { s.put("conditions", condition(1, "K", "9999-01-01T00:00:00.000Z")); },
       "time too far in the future in manifest"},
      {"bad base64",
       [with_document](PhoneStore& s, testing::PhoneHooks& h) {
         with_document("blobs/x.trb")(s, h);
         h.edit_sends = [](std::vector<mobile::Msg>& msgs) { std::get<mobile::BlobChunk>(msgs.back()).data_b64 = "QU-D"; };
       },
       "bad base64"},
      {"padding in the middle",
       [with_document](PhoneStore& s, testing::PhoneHooks& h) {
         with_document("blobs/x.trb")(s, h);
         h.edit_sends = [](std::vector<mobile::Msg>& msgs) {
           msgs.back() = mobile::BlobChunk{"blobs/x.trb", "QQ==", false};
           msgs.push_back(mobile::BlobChunk{"blobs/x.trb", "QUJD", true});
         };
       },
       "bad base64"},
      {"a manifest mid-transfer",
       [with_document](PhoneStore& s, testing::PhoneHooks& h) {
         with_document("blobs/x.trb")(s, h);
         h.edit_sends = [](std::vector<mobile::Msg>& msgs) { msgs.push_back(mobile::Manifest{}); };
       },
       "unexpected message mid-transfer: Manifest"},
      {"chunks of two files interleaved",
       [with_document](PhoneStore& s, testing::PhoneHooks& h) {
         with_document("blobs/x.trb")(s, h);
         s.put("documents", document(3, at(3), "blobs/y.trb", 3));
         h.edit_sends = [](std::vector<mobile::Msg>& msgs) {
           msgs.insert(msgs.begin() + 1, mobile::BlobChunk{"blobs/x.trb", "QUJD", false});
           msgs.insert(msgs.begin() + 2, mobile::Row{"documents", document(3, at(3), "blobs/y.trb", 3)});
           msgs.insert(msgs.begin() + 3, mobile::BlobChunk{"blobs/y.trb", "QUJD", true});
         };
       },
       "unexpected message mid-transfer: BlobChunk"},
  };
  v.db().exec("INSERT INTO conditions (name) VALUES ('Back')");
  const std::string before = vault_dump(v.db());
  const auto files_before = vault_files();
  for (const auto& c : cases) {
    store = PhoneStore{};
    testing::PhoneHooks hooks;
    hooks.stop_after_sending = true;
    c.set_up(store, hooks);
    phone = testing::TestPhone{5s};
    const Json r = sync(nullptr, hooks);
    ASSERT_TRUE(r.contains("error")) << c.name << ": " << r.dump();
    EXPECT_EQ(r["error"]["kind"], "io") << c.name;
    EXPECT_TRUE(r["error"]["message"].get<std::string>().starts_with(c.failure)) << c.name << ": " << r.dump();
    EXPECT_EQ(vault_dump(v.db()), before) << c.name;
    EXPECT_EQ(vault_files(), files_before) << c.name;
  }
}

// File paths the protocol admits but the desktop never stores a file under
// (a password change's ".new", the temporaries of imports and syncs, which an
// unlock would move or remove, and names no file system here takes): the
// exchange goes through, the file is kept under a name of the desktop's own,
// and the phone takes the row back with that name and the file.
TEST_F(SyncRun, AFilePathTheDesktopDoesNotStoreUnderTakesANameOfItsOwn) {
  for (const std::string& rel : std::vector<std::string>{"blobs/scan.new", "aux/.new", "blobs/.sync-0123456789abcdef.part",
                                "aux/.import-0123456789abcdef.part", "aux/a\nb", "blobs/.", "aux/" + std::string(300, 'a')}) {
    SCOPED_TRACE(rel);
    store = PhoneStore{};
    v.db().exec("DELETE FROM documents; DELETE FROM conditions; DELETE FROM tombstones");
    store.put("conditions", condition(1, "Knee", at(1)));
    Json doc = document(2, at(2), rel, 5);
    doc["__fk__related_condition_id"] = uid(1);
    store.put("documents", doc);
    store.files[rel] = bytes_of("hello");

    testing::PhoneSaw saw;
    ASSERT_EQ(sync_again(&saw), Json::parse(R"({"inserted":2,"updated":0,"deleted":0})"));
    const std::string home = text("SELECT file_blob_path FROM documents WHERE sync_uid = '" + uid(2) + "'");
    EXPECT_TRUE(is_rel_blob_path(home)) << home;
    EXPECT_EQ(home.substr(0, home.find('/')), rel.substr(0, rel.find('/')));
    EXPECT_TRUE(vault::is_blob_file_name(home.substr(home.find('/') + 1))) << home;
    EXPECT_EQ(read_file(home), bytes_of("hello"));
    for (const auto& f : vault_files()) {
      const std::string name = fs::path(f).filename().string();
      EXPECT_FALSE(name.ends_with(".new") || vault::is_temporary_blob_name(name)) << f;
    }
    // The phone has the row back under the desktop's name, with its file, and
    // still linked to its condition.
    EXPECT_EQ(store.rows["documents"][uid(2)].at("file_blob_path"), home);
    EXPECT_EQ(store.rows["documents"][uid(2)].at("__fk__related_condition_id"), uid(1));
    EXPECT_EQ(store.files[home], bytes_of("hello"));

    testing::PhoneSaw again;
    EXPECT_EQ(sync_again(&again), Json::parse(R"({"inserted":0,"updated":0,"deleted":0})"));
    EXPECT_TRUE(again.rows.empty());
  }
}

// A chunk's text with "last" first: {"BlobChunk":{"last":…,"rel":…,"data_b64":…}}.
std::string reorder_chunk_fields(std::string text) {
  const std::string head = R"({"BlobChunk":{)";
  const std::string_view s(text);
  if (s.substr(0, head.size()) != head) return text;
  const std::size_t last = s.rfind(R"(,"last":)");
  const std::string_view flag = s.substr(last + 8, s.size() - last - 10);
  return head + R"("last":)" + std::string(flag) + "," + std::string(s.substr(head.size(), last - head.size())) + "}}";
}

// Chunks arrive in whatever form a phone writes them; only the form this
// program writes is read without the full JSON reader, and every other form
// must give exactly what the full reader gives.
TEST_F(SyncRun, FileChunksInEveryWrittenFormGiveTheSameFile) {
  const std::string rel = "aux/scan.pdf";
  const auto bytes = pattern(100000);  // three chunks
  auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
    for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
  };
  struct Form {
    std::string name;
    std::function<std::string(std::string)> edit;
  };
  const std::vector<Form> forms = {
      {"as written", [](std::string s) { return s; }},
      {"fields reordered", reorder_chunk_fields},
      {"white space inside", [&](std::string s) { return replace_all(s, R"(":)", R"(" : )"); }},
      {"escaped slashes and letters", [&](std::string s) {
         s = replace_all(s, "/", "\\/");
         return replace_all(s, "A", "\\u0041");
       }},
      {"an unknown field", [&](std::string s) { return replace_all(s, R"({"rel":)", R"({"v":[1,{"x":null}],"rel":)"); }},
  };
  int n = 10;  // a new document each time: a deleted one's tombstone keeps it out
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    v.db().exec("DELETE FROM documents");
    fs::remove_all(v.dir.path() / "aux");
    store = PhoneStore{};
    store.put("documents", document(++n, at(2), rel, bytes.size()));
    store.files[rel] = bytes;
    testing::PhoneHooks hooks;
    hooks.edit_text = f.edit;
    phone = testing::TestPhone{5s};
    const Json r = sync(nullptr, hooks);
    ASSERT_EQ(r, Json::parse(R"({"inserted":1,"updated":0,"deleted":0})")) << r.dump();
    core::Bytes got;
    auto reader = vault::BlobReader::open_file(v.dir.path() / rel);
    reader.decrypt(v.session().key.span(), [&](std::span<const std::uint8_t> p) { got.insert(got.end(), p.begin(), p.end()); });
    EXPECT_EQ(got, bytes);
  }

  // Forms the full reader refuses stay refused, with its text.
  struct Refused {
    std::string name;
    std::function<std::string(std::string)> edit;
    std::string failure;
  };
  const std::vector<Refused> refused = {
      {"a repeated field", [&](std::string s) { return replace_all(s, R"(,"last":)", R"(,"rel":"aux/scan.pdf","last":)"); },
       "decode: duplicate field `rel`"},
      {"a control character in the data",
       [&](std::string s) { return replace_all(s, R"("data_b64":")", "\"data_b64\":\"\x01"); }, "decode: "},
      {"a line break escaped in the data",
       [&](std::string s) { return replace_all(s, R"("data_b64":")", R"("data_b64":"\n)"); }, "bad base64"},
      {"text after the message", [](std::string s) { return s.find(R"({"BlobChunk":)") == 0 ? s + "}" : s; },
       "decode: "},
  };
  v.db().exec("DELETE FROM documents");
  fs::remove_all(v.dir.path() / "aux");
  const std::string before = vault_dump(v.db());
  const auto files_before = vault_files();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    store = PhoneStore{};
    store.put("documents", document(++n, at(2), rel, bytes.size()));
    store.files[rel] = bytes;
    testing::PhoneHooks hooks;
    hooks.edit_text = c.edit;
    hooks.stop_after_sending = true;
    phone = testing::TestPhone{5s};
    const Json r = sync(nullptr, hooks);
    ASSERT_TRUE(r.contains("error")) << r.dump();
    EXPECT_TRUE(r["error"]["message"].get<std::string>().starts_with(c.failure)) << r.dump();
    EXPECT_EQ(vault_dump(v.db()), before);
    EXPECT_EQ(vault_files(), files_before);
  }
}

// The quick chunk reader (the form this program writes) and the full reader
// (any other form) give the same verdict on every chunk, also on one whose
// last characters are broken in a file the phone leaves unfinished, and on
// chunks of a file no row names.
TEST_F(SyncRun, BothChunkReadersGiveTheSameVerdict) {
  struct Case {
    std::string name;
    std::string data;  // the raw text between the quotes of "data_b64"
    bool last;
    bool named;           // a row of the run names the file
    std::string verdict;  // empty: the sync goes through; else its failure's kind
  };
  const std::vector<Case> cases = {
      {"whole groups", "QUJDQUJD", true, true, ""},
      {"an unfinished file", "QUJDQU", false, true, ""},
      {"an unterminated string", "QUJDQU\\", false, true, "decode"},
      {"a raw control character", "QUJDQ\x01", false, true, "decode"},
      {"invalid UTF-8", "QUJDQ\xc3", false, true, "decode"},
      {"a NUL", std::string("QUJDQU\0", 7), false, true, "decode"},
      {"a raw control character, no row", "QUJDQ\x01", false, false, "decode"},
      {"a NUL, no row", std::string("QUJDQU\0", 7), false, false, "decode"},
      {"a stray file", "QUJD", true, false, ""},
      {"a stray file, bad base64", "QU-D", true, false, "bad base64"},
      {"a stray file left unfinished, bad base64", "QU-", false, false, "bad base64"},
  };
  const std::string rel = "aux/scan.pdf";
  const std::string stray = "aux/stray.pdf";
  const std::string marker = "MARKMARK";
  int n = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Json> verdicts;
    for (const bool reorder : {false, true}) {
      v.db().exec("DELETE FROM documents");
      fs::remove_all(v.dir.path() / "aux");
      const std::string before = vault_dump(v.db());
      store = PhoneStore{};
      store.put("documents", document(++n, at(2), c.named ? rel : "", 6));
      testing::PhoneHooks hooks;
      hooks.edit_sends = [&](std::vector<mobile::Msg>& msgs) {
        msgs.push_back(mobile::BlobChunk{c.named ? rel : stray, marker, c.last});
      };
      hooks.edit_text = [&](std::string text) {
        if (const auto at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), c.data);
        return reorder ? reorder_chunk_fields(text) : text;
      };
      hooks.stop_after_sending = true;
      phone = testing::TestPhone{5s};
      Json r = sync(nullptr, hooks);
      if (r.contains("error")) {
        EXPECT_EQ(vault_dump(v.db()), before) << (reorder ? "reordered" : "as written");
        // The failure's kind; where the reader stopped differs with the order.
        const std::string message = r["error"]["message"];
        r = message.substr(0, message.find(':'));
      }
      verdicts.push_back(r);
    }
    EXPECT_EQ(verdicts[0], verdicts[1]);
    if (c.verdict.empty()) {
      EXPECT_TRUE(verdicts[0].contains("inserted")) << verdicts[0].dump();
    } else {
      EXPECT_EQ(verdicts[0], c.verdict);
    }
  }
}

// A received file is on disk before the rename that places it, and the
// folder after it; a failed sync of a file leaves the vault as it was.
TEST_F(SyncRun, ReceivedFilesAreSyncedBeforeTheyArePlaced) {
  fs::create_directories(v.dir.path() / "aux");
  for (int n = 2; n < 6; ++n) {
    const std::string rel = "aux/f" + std::to_string(n);
    store.put("documents", document(n, at(n), rel, 50000));
    store.files[rel] = pattern(50000);
  }
  {
    testing::RecordingFileOps ops;
    ASSERT_EQ(sync(), Json::parse(R"({"inserted":4,"updated":0,"deleted":0})"));
    const auto log = ops.ops();
    int placed = 0;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].op != "rename") continue;
      ++placed;
      bool synced_before = false, folder_after = false;
      for (std::size_t j = 0; j < i; ++j) synced_before |= log[j].op == "fsync" && log[j].path == log[i].from;
      for (std::size_t j = i + 1; j < log.size(); ++j) folder_after |= log[j].op == "fsync" && log[j].path == v.dir.path() / "aux";
      EXPECT_TRUE(synced_before) << log[i].path;
      EXPECT_TRUE(folder_after) << log[i].path;
    }
    EXPECT_EQ(placed, 4);
  }
  v.db().exec("DELETE FROM documents");
  for (const auto& e : fs::directory_iterator(v.dir.path() / "aux")) fs::remove(e.path());
  store = PhoneStore{};
  for (int n = 12; n < 16; ++n) {  // new documents: the deleted ones' tombstones keep those out
    const std::string rel = "aux/f" + std::to_string(n);
    store.put("documents", document(n, at(n), rel, 50000));
    store.files[rel] = pattern(50000);
  }
  const std::string before = vault_dump(v.db());
  const auto files_before = vault_files();
  testing::RecordingFileOps ops;
  ops.fail("fsync", EIO);
  phone = testing::TestPhone{5s};
  const Json r = sync();
  ASSERT_TRUE(r.contains("error")) << r.dump();
  EXPECT_TRUE(r["error"]["message"].get<std::string>().starts_with("io: ")) << r.dump();
  EXPECT_EQ(vault_dump(v.db()), before);
  EXPECT_EQ(vault_files(), files_before);
}

// A received file whose sync throws something other than the project's own
// error (here, memory running out) ends the exchange with an error; the
// process and the vault go on as they were.
TEST_F(SyncRun, AFileSyncThatThrowsAnythingEndsTheExchangeWithAnError) {
  struct ThrowingSync : core::FileOps {
    ThrowingSync() : scope(*this) {}
    int fsync(int fd) override {
      char link[64], target[4096];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      const ssize_t n = ::readlink(link, target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)).find("/.sync-") != std::string::npos) {
        throw std::bad_alloc();
      }
      return core::FileOps::fsync(fd);
    }
    core::ScopedFileOps scope;
  };
  store.put("documents", document(2, at(2), "aux/scan.pdf", 5000));
  store.files["aux/scan.pdf"] = pattern(5000);
  const std::string before = vault_dump(v.db());
  const auto files_before = vault_files();
  const Json r = [&] {
    ThrowingSync ops;
    return sync();
  }();
  ASSERT_TRUE(r.contains("error")) << r.dump();
  EXPECT_EQ(r["error"]["kind"], "io");
  EXPECT_TRUE(r["error"]["message"].get<std::string>().starts_with("io: ")) << r.dump();
  EXPECT_EQ(vault_dump(v.db()), before);
  EXPECT_EQ(vault_files(), files_before);
}

// The rows a phone sends wait for the merge in a file beside the vault
// under a temporary name, encrypted, so that memory does not grow with them;
// the file goes with the run, and one a crash leaves is removed by the next
// unlock.
TEST_F(SyncRun, StagedRowsWaitInAnEncryptedFileThatGoesWithTheRun) {
  const std::string marker = "PLAINTEXT-NOTES-";
  std::string notes;
  while (notes.size() + marker.size() < 1000000) notes += marker;
  for (int i = 0; i < 6; ++i) {
    Json row = document(20 + i, at(20 + i), "", 0);
    row["notes"] = notes;
    store.put("documents", row);
  }
  auto staged = [&] {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(v.dir.path())) {
      if (vault::is_temporary_blob_name(e.path().filename().native())) out.push_back(e.path());
    }
    return out;
  };
  pair();
  auto answer = confirm_async();
  mobile::send_manifest(phone.channel(), store.manifest());
  mobile::recv_manifest(phone.channel());
  mobile::send_want(phone.channel(), mobile::Want{});
  const auto want = mobile::recv_want(phone.channel());
  for (const auto& m : store.answer(want)) mobile::send_msg(phone.channel(), m);
  // Rows past what the staging's page cache holds have reached its file.
  ASSERT_TRUE(eventually([&] {
    const auto files = staged();
    return files.size() == 1 && fs::file_size(files[0]) > (1u << 20);
  }));
  const fs::path file = staged().at(0);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(marker), std::string::npos) << "row text in the clear";
    EXPECT_FALSE(bytes.starts_with("SQLite format 3")) << "an unencrypted database";
  }
  mobile::send_msg(phone.channel(), mobile::DoneSending{});
  EXPECT_TRUE(std::holds_alternative<mobile::DoneSending>(mobile::recv_msg(phone.channel())));
  phone.channel().abort();
  EXPECT_EQ(answer.get().json, R"({"inserted":6,"updated":0,"deleted":0})");
  EXPECT_TRUE(staged().empty());

  // A crash's leftover.
  const fs::path left = v.dir.path() / ".sync-staging-0123456789abcdef.part";
  std::ofstream(left) << "left by a crash";
  vault::remove_orphan_blobs(v.db(), v.dir.path(), v.session().key.span(), fs::file_time_type::min());
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(v.dir.path() / "vault.db"));
}

TEST_F(SyncRun, FilesBeyondTheBoundsAreRefused) {
  v.services.sync.options.exchange.max_file_bytes = 50000;
  v.services.sync.options.exchange.max_total_file_bytes = 80000;
  const std::string before = vault_dump(v.db());
  store.put("documents", document(2, at(2), "blobs/a.trb", 60000));
  store.files["blobs/a.trb"] = pattern(60000);
  testing::PhoneHooks hooks;
  hooks.stop_after_sending = true;
  EXPECT_EQ(sync(nullptr, hooks)["error"]["message"], "file too large: blobs/a.trb");

  store = PhoneStore{};
  phone = testing::TestPhone{5s};
  for (int i = 0; i < 2; ++i) {
    const std::string rel = "blobs/" + std::to_string(i) + ".trb";
    store.put("documents", document(10 + i, at(10 + i), rel, 45000));
    store.files[rel] = pattern(45000);
  }
  EXPECT_EQ(sync(nullptr, hooks)["error"]["message"], "files too large in total");
  EXPECT_EQ(vault_dump(v.db()), before);
}

// A phone that paired and then sends the first bytes of a frame, one every
// 100 ms, until it is cut off.
void trickle(mobile::Channel& ch, std::atomic<bool>& stop) {
  const std::uint8_t header[4] = {0x10, 0x00, 0x00, 0x00};
  for (int i = 0; !stop && i < 4; ++i) {
    if (::send(ch.fd(), header + i, 1, MSG_NOSIGNAL) != 1) return;
    std::this_thread::sleep_for(100ms);
  }
  while (!stop) {
    const std::uint8_t b = 0;
    if (::send(ch.fd(), &b, 1, MSG_NOSIGNAL) != 1) return;
    std::this_thread::sleep_for(100ms);
  }
}

TEST_F(SyncRun, ATricklingPhoneIsCutAtTheDeadline) {
  v.services.sync.options.exchange.base_time = 800ms;
  v.services.sync.options.session_timeout = 60s;
  const std::string before = vault_dump(v.db());
  pair();
  std::atomic<bool> stop{false};
  std::thread t([&] { trickle(phone.channel(), stop); });
  auto r = confirm_async().get();
  stop = true;
  t.join();
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.json, R"({"kind":"io","message":"sync timed out"})");
  EXPECT_EQ(vault_dump(v.db()), before);
}

TEST_F(SyncRun, LockEndsARunningSyncAndLocksWithoutWaitingForThePhone) {
  v.services.sync.options.session_timeout = 60s;  // a frame may take a minute
  pair();
  std::atomic<bool> stop{false};
  std::thread t([&] { trickle(phone.channel(), stop); });
  auto confirm = confirm_async();
  EXPECT_TRUE(exchange_running());  // and waiting for the phone
  const auto asked = std::chrono::steady_clock::now();
  auto lock = dispatch("lock");
  // Far below the minute the phone's frame could take; in practice milliseconds.
  ASSERT_EQ(lock.wait_for(20s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 20s);
  EXPECT_TRUE(lock.get().ok);
  const auto r = confirm.get();
  EXPECT_EQ(r.json, R"({"kind":"io","message":"sync cancelled"})");
  stop = true;
  t.join();
  std::lock_guard g(v.services.state.mu);
  EXPECT_FALSE(v.session().is_open());
}

TEST_F(SyncRun, ALockThatArrivesWhileAConfirmWaitsItsTurnEndsIt) {
  pair();
  std::future<shell::Reply> busy, confirm, lock;
  {
    // The command worker is held up by a command waiting for the vault.
    std::lock_guard g(v.services.state.mu);
    busy = dispatch("get_settings");
    ASSERT_TRUE(eventually([&] { return v.dispatcher->commands_waiting() == 0; }));  // taken, and waiting
    confirm = confirm_async();
    lock = dispatch("lock");
    EXPECT_EQ(v.dispatcher->commands_waiting(), 1u);  // the confirm waits its turn
    // The lock does not: it answers while the vault's lock is still held.
    EXPECT_TRUE(lock.get().ok);
  }
  // Both were asked before the lock, which wins over them: the lock has
  // already ended the pairing when the confirm gets its turn.
  EXPECT_EQ(busy.get().json, R"({"kind":"locked","message":"The vault is locked."})");
  EXPECT_EQ(confirm.get().json, R"({"kind":"validation","message":"No phone is connected."})");
  EXPECT_THROW(mobile::recv_msg(phone.channel()), mobile::SyncError);
  std::lock_guard g(v.services.state.mu);
  EXPECT_FALSE(v.session().is_open());
}

TEST_F(SyncRun, CancelEndsARunningSyncAndTheVaultStaysOpen) {
  v.services.sync.options.session_timeout = 60s;
  v.db().exec("INSERT INTO conditions (name) VALUES ('Back')");
  const std::string before = vault_dump(v.db());
  pair();
  std::atomic<bool> stop{false};
  std::thread t([&] { trickle(phone.channel(), stop); });
  auto confirm = confirm_async();
  EXPECT_TRUE(exchange_running());
  auto cancel = dispatch("sync_phone_cancel");
  EXPECT_EQ(confirm.get().json, R"({"kind":"io","message":"sync cancelled"})");
  EXPECT_EQ(cancel.get().json, "null");
  stop = true;
  t.join();
  std::lock_guard g(v.services.state.mu);
  EXPECT_TRUE(v.session().is_open());
  EXPECT_EQ(vault_dump(v.db()), before);
}

// The deadline grows with the file sizes the phone announces: a phone slower
// than the bare deadline but within its announced bytes' allowance finishes,
// one slower still is cut off and leaves nothing behind.
TEST_F(SyncRun, AnnouncedFilesLengthenTheDeadline) {
  struct Case {
    const char* what;
    std::chrono::seconds later;  // how far the clock moves in the middle of the file
    bool in_time;
  };
  // The bare deadline is a minute; the file's 60,000 bytes at 1,000 bytes a
  // second add another.
  const Case cases[] = {
      {"past the bare deadline, within the file's allowance", 90s, true},
      {"past the file's allowance too", 150s, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MovedClock clock;
    v.services.sync.options.exchange.clock = clock.now();
    v.services.sync.options.exchange.base_time = 60s;
    v.services.sync.options.exchange.min_bytes_per_second = 1000;
    v.services.sync.options.session_timeout = 600s;  // the per-frame time-out stays out of the way
    phone = testing::TestPhone{60s};
    store = PhoneStore{};
    const std::string rel = "blobs/slow" + std::to_string(++n) + ".trb";
    store.put("documents", document(n, at(n), rel, 60000));
    store.files[rel] = pattern(60000);
    const std::string before = vault_dump(v.db());
    const auto files_before = vault_files();

    pair();
    auto answer = confirm_async();
    mobile::send_manifest(phone.channel(), store.manifest());
    mobile::recv_manifest(phone.channel());
    mobile::send_want(phone.channel(), mobile::Want{});
    const auto want = mobile::recv_want(phone.channel());
    auto sends = store.answer(want);
    ASSERT_EQ(sends.size(), 3u);  // the row and two chunks
    mobile::send_msg(phone.channel(), sends[0]);
    mobile::send_msg(phone.channel(), sends[1]);
    // The desktop took the row (and so its announced size) once the file it
    // names has begun to arrive.
    ASSERT_TRUE(eventually([&] {
      const auto now = vault_files();
      return std::any_of(now.begin(), now.end(), [&](const std::string& f) {
        return f.starts_with("blobs/") && !files_before.contains(f);
      });
    }));
    clock.advance(c.later);
    if (c.in_time) {
      std::string phone_failure;
      try {
        mobile::send_msg(phone.channel(), sends[2]);
        mobile::send_msg(phone.channel(), mobile::DoneSending{});
        EXPECT_TRUE(std::holds_alternative<mobile::DoneSending>(mobile::recv_msg(phone.channel())));
      } catch (const mobile::SyncError& e) {
        phone_failure = e.what();
      }
      phone.channel().abort();  // the phone hangs up
      EXPECT_EQ(answer.get().json, R"({"inserted":1,"updated":0,"deleted":0})");
      EXPECT_EQ(phone_failure, "");
      EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE file_blob_path = '" + rel + "'"), 1);
      EXPECT_TRUE(fs::exists(v.dir.path() / rel));
    } else {
      EXPECT_EQ(answer.get().json, R"({"kind":"io","message":"sync timed out"})");
      EXPECT_EQ(vault_dump(v.db()), before);
      EXPECT_EQ(vault_files(), files_before);
    }
  }
}

TEST_F(SyncRun, TenThousandRowsEachWay) {
  // Each side works a while between messages here (a sanitizer build on a busy machine).
  v.services.sync.options.session_timeout = 120s;
  phone = testing::TestPhone{120s};
  {
    vault::Transaction tx(v.db());
    auto st = v.db().prepare("INSERT INTO record_requests (what, source, requested_on, status, created_at) VALUES (?1, 'VA', '2026-01-01', 'waiting', '2026-01-01')");
    for (int i = 0; i < 10000; ++i) {
      st.bind(1, "desk " + std::to_string(i)).run();
      st.reset();
    }
    tx.commit();
  }
  for (int i = 0; i < 10000; ++i) {
    store.put("symptom_entries", Json{{"sync_uid", uid(100000 + i)}, {"updated_at", at(i % 3600)},
                                      {"entry_date", "2026-01-01"}, {"created_at", "2026-01-01"}, {"severity", 3},
                                      {"description", "headache " + std::to_string(i)}});
  }
  testing::PhoneSaw saw;
  EXPECT_EQ(sync(&saw), Json::parse(R"({"inserted":10000,"updated":0,"deleted":0})"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM symptom_entries"), 10000);
  EXPECT_EQ(saw.rows.size(), 10000u);
  EXPECT_EQ(saw.manifest.tables["record_requests"].size(), 10000u);
  EXPECT_EQ(store.rows["record_requests"].size(), 10000u);
}

}  // namespace
}  // namespace lark::sync
