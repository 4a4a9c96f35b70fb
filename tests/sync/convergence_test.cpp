// Whole sync runs against a phone as strict as its database (condition names
// unique, rows applied one by one in the order they arrive, newer wins, all
// or nothing): condition names passed round on either side, a phone whose
// clock lags, and random edits on both sides between exchanges, after which
// both sides must hold the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sync/sync_run.h"
#include "sync_rows/tables.h"
#include "encrypted_files/blob.h"

namespace lark::sync {
namespace {

class Names : public SyncRun {
 protected:
  // Empties every synced table, the tombstones and the tags, and the phone.
  void start_afresh() {
    for (const char* table : {"document_tags", "tags", "symptom_entries", "documents", "appointments", "deadlines",
                              "record_requests", "conditions", "tombstones"}) {
      v.db().exec(std::string("DELETE FROM ") + table);
    }
    store = PhoneStore{};
    phone_clock_ = 0;
    backed_up = false;
    backup_files.clear();
  }

  // The desktop, as its commands change conditions; each change dated after
  // the one before.
  std::string d_make(const std::string& name) {
    v.db().prepare("INSERT INTO conditions (name, is_service_connected) VALUES (?1, 1)").bind(1, name).run();
    const std::string made = text("SELECT sync_uid FROM conditions WHERE id = last_insert_rowid()");
    tick();
    return made;
  }
  void d_rename(const std::string& uid, const std::string& name) {
    const std::string old = text("SELECT name FROM conditions WHERE sync_uid = '" + uid + "'");
    v.db().prepare("UPDATE conditions SET name = ?1 WHERE sync_uid = ?2").bind(1, name).bind(2, uid).run();
    v.db().prepare("UPDATE symptom_entries SET condition = ?1 WHERE condition = ?2").bind(1, name).bind(2, old).run();
    tick();
  }
  void d_rate(const std::string& uid, int rating) {
    v.db().prepare("UPDATE conditions SET va_rating = ?1 WHERE sync_uid = ?2").bind(1, rating).bind(2, uid).run();
    tick();
  }
  void d_delete(const std::string& uid) {
    v.db().prepare("DELETE FROM conditions WHERE sync_uid = ?1").bind(1, uid).run();
    tick();
  }
  // The phone, its clock in step with the desktop's.
  void p_make(const std::string& uid, const std::string& name) {
    store.put("conditions", Json{{"sync_uid", uid}, {"updated_at", phone_now({})}, {"name", name},
                                 {"is_service_connected", 1}, {"va_rating", nullptr}, {"bilateral_limb", nullptr}});
  }
  void p_rename(const std::string& uid, const std::string& name) {
    Json row = store.rows["conditions"].at(uid);
    row["name"] = name;
    row["updated_at"] = phone_now({});
    store.put("conditions", row);
  }
  void p_delete(const std::string& uid) { store.remove("conditions", uid, phone_now({})); }

  void p_rate(const std::string& uid, int rating) {
    Json row = store.rows["conditions"].at(uid);
    row["va_rating"] = rating;
    row["updated_at"] = phone_now({});
    store.put("conditions", row);
  }

  // ---- Exchanges ----

  // Whether a row the desktop sends is a condition under one of its own
  // passing names (the first of the two rounds).
  static bool passing_row(const mobile::Row& row) {
    return row.table == "conditions" && row.cols.value("name", Json()).is_string() &&
           is_passing_name_of(row.cols["name"].get<std::string>(), row.cols.value("sync_uid", ""));
  }
  // The hooks of a phone that commits each row as it arrives, and that loses
  // the connection, when `cut`, right after the first round.
  static testing::PhoneHooks row_by_row(bool cut = false) {
    testing::PhoneHooks hooks;
    hooks.row_by_row = true;
    if (cut) hooks.cut_before = [](const mobile::Row& row) { return !passing_row(row); };
    return hooks;
  }

  // ---- The desktop's backups ----

  static constexpr const char* kBackedUp[] = {"conditions", "documents", "symptom_entries", "appointments", "deadlines",
                                              "record_requests", "tags", "document_tags", "tombstones"};
  // A backup of the desktop's records and files, as a manual backup takes it.
  void back_up() {
    for (const char* t : kBackedUp) {
      v.db().exec(std::string("DROP TABLE IF EXISTS temp.backup_") + t);
      v.db().exec(std::string("CREATE TEMP TABLE backup_") + t + " AS SELECT * FROM main." + t);
    }
    backup_files.clear();
    if (fs::exists(v.dir.path() / "blobs")) {
      for (const auto& e : fs::directory_iterator(v.dir.path() / "blobs")) {
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        backup_files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    backed_up = true;
  }
  // Restores the last backup: its records and files replace the desktop's,
  // with no trigger firing (a restore puts back a whole database).
  void restore() {
    std::vector<std::string> triggers;
    {
      auto st = v.db().prepare(
          "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND (name LIKE 'trg_%_sync_%' OR name LIKE "
          "'trg_%_tombstone')");
      while (st.step()) {
        v.db().exec("DROP TRIGGER " + st.text(0));
        triggers.push_back(st.text(1));
      }
    }
    for (const char* t : {"document_tags", "tags", "symptom_entries", "documents", "appointments", "deadlines",
                          "record_requests", "conditions", "tombstones"}) {
      v.db().exec(std::string("DELETE FROM main.") + t);
    }
    for (const char* t : kBackedUp) v.db().exec(std::string("INSERT INTO main.") + t + " SELECT * FROM temp.backup_" + t);
    for (const auto& sql : triggers) v.db().exec(sql);
    for (const auto& [name, bytes] : backup_files) {
      std::ofstream out(v.dir.path() / "blobs" / name, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
  }
  // Dates a desktop row `ts`, as a change made while its clock showed that.
  void set_desktop_time(const std::string& table, const std::string& u, const std::string& ts) {
    const std::string trigger = "trg_" + table + "_sync_update";
    const std::string sql = text("SELECT sql FROM sqlite_master WHERE name = '" + trigger + "'");
    v.db().exec("DROP TRIGGER " + trigger);
    v.db().prepare("UPDATE " + table + " SET updated_at = ?1 WHERE sync_uid = ?2").bind(1, ts).bind(2, u).run();
    v.db().exec(sql);
  }

  bool backed_up = false;
  std::map<std::string, std::string> backup_files;

  std::map<std::string, std::string> desktop_names() {
    std::map<std::string, std::string> out;
    auto st = v.db().prepare("SELECT sync_uid, name FROM conditions");
    while (st.step()) out[st.text(0)] = st.text(1);
    return out;
  }
  std::map<std::string, std::string> phone_names() {
    std::map<std::string, std::string> out;
    for (const auto& [u, cols] : store.rows["conditions"]) out[u] = cols.at("name").get<std::string>();
    return out;
  }
};

// The ways names move between conditions that no order of rows can bring to
// a phone that keeps names unique: every case converges in two exchanges, a
// records request made meanwhile arrives too, and a third exchange moves
// nothing.
TEST_F(Names, NamesPassedRoundReachAPhoneThatKeepsThemUnique) {
  struct Case {
    const char* name;
    std::vector<std::string> desktop;  // made on the desktop, then synced
    std::vector<std::string> phone;    // made on the phone (uids 1, 2, …), then synced
    // After the first exchange; `u` gives a condition's uid by its name then.
    std::function<void(const std::function<std::string(const std::string&)>& u)> edits;
    std::map<std::string, std::string> expected;  // a condition's name after the first exchange -> its final name
  };
  const std::vector<Case> cases = {
      {"rename back: the pair swaps names on the phone",
       {"Tinnitus"},
       {"Tinnitus"},
       [this](auto u) {
         const std::string kept = u("Tinnitus");
         d_delete(kept);
         d_rename(u("Tinnitus (phone)"), "Tinnitus");
         p_delete(kept);
         p_make(uid(2), "Tinnitus");
       },
       {{"Tinnitus (phone)", "Tinnitus"}, {"new on the phone", "Tinnitus (phone)"}}},
      {"a stale phone name",
       {"Tinnitus"},
       {"Tinnitus"},
       [this](auto u) {
         const std::string kept = u("Tinnitus");
         d_delete(kept);
         d_rename(u("Tinnitus (phone)"), "Migraine");
         d_make("Tinnitus");
         p_delete(kept);
         p_make(uid(2), "Tinnitus");
       },
       {{"Tinnitus (phone)", "Migraine"}, {"new on the phone", "Tinnitus (phone)"}}},
      {"a swap on the desktop through a third name",
       {"Back", "Knee"},
       {},
       [this](auto u) {
         const std::string back = u("Back"), knee = u("Knee");
         d_rename(back, "Spare");
         d_rename(knee, "Back");
         d_rename(back, "Knee");
       },
       {{"Back", "Knee"}, {"Knee", "Back"}}},
      {"a swap on the phone, then ratings on both on the desktop",
       {"Back", "Knee"},
       {},
       [this](auto u) {
         const std::string back = u("Back"), knee = u("Knee");
         p_rename(back, "Spare");
         p_rename(knee, "Back");
         p_rename(back, "Knee");
         tick(store.rows["conditions"].at(back).at("updated_at").get<std::string>());
         d_rate(back, 10);
         d_rate(knee, 20);
       },
       {{"Back", "Back"}, {"Knee", "Knee"}}},
      {"names given up in another order than last changed",
       {"Back", "Knee"},
       {},
       [this](auto u) {
         const std::string back = u("Back"), knee = u("Knee");
         d_rename(back, "Migraine");
         d_rename(knee, "Back");
         d_rate(back, 30);
       },
       {{"Back", "Migraine"}, {"Knee", "Back"}}},
      {"a cycle of three on the desktop",
       {"Back", "Knee", "Tinnitus"},
       {},
       [this](auto u) {
         const std::string back = u("Back"), knee = u("Knee"), tinnitus = u("Tinnitus");
         d_rename(back, "Spare");
         d_rename(tinnitus, "Back");
         d_rename(knee, "Tinnitus");
         d_rename(back, "Knee");
       },
       {{"Back", "Knee"}, {"Knee", "Tinnitus"}, {"Tinnitus", "Back"}}},
      {"the desktop swaps a pair the merge named",
       {"Tinnitus"},
       {"Tinnitus"},
       [this](auto u) {
         const std::string mine = u("Tinnitus"), phones = u("Tinnitus (phone)");
         d_rename(mine, "Spare");
         d_rename(phones, "Tinnitus");
         d_rename(mine, "Tinnitus (phone)");
       },
       {{"Tinnitus", "Tinnitus (phone)"}, {"Tinnitus (phone)", "Tinnitus"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    for (const auto& name : c.desktop) d_make(name);
    for (std::size_t i = 0; i < c.phone.size(); ++i) p_make(uid(1 + static_cast<int>(i)), c.phone[i]);
    ASSERT_TRUE(sync_again().contains("inserted"));
    ASSERT_EQ(phone_names(), desktop_names());
    const auto first = desktop_names();
    auto by_name = [&](const std::string& name) {
      for (const auto& [u, n] : first) {
        if (n == name) return u;
      }
      ADD_FAILURE() << "no condition " << name;
      return std::string();
    };
    tick(phone_now({}));
    c.edits(by_name);
    v.db().exec("INSERT INTO record_requests (what, source, requested_on, status, created_at) "
                "VALUES ('STRs', 'NPRC', '2026-01-01', 'waiting', '2026-01-01')");

    for (int run = 1; run <= 2; ++run) {
      const Json r = sync_again();
      ASSERT_TRUE(r.contains("inserted")) << "exchange " << run << ": " << r.dump();
    }
    EXPECT_EQ(phone_names(), desktop_names());
    const auto names = desktop_names();
    for (const auto& [before, after] : c.expected) {
      const std::string u = before == "new on the phone" ? uid(2) : by_name(before);
      EXPECT_EQ(names.contains(u) ? names.at(u) : "∅", after) << before;
    }
    for (const auto& [u, name] : names) EXPECT_FALSE(name.starts_with("(sync ")) << name;
    EXPECT_EQ(store.rows["record_requests"].size(), 1u);

    testing::PhoneSaw saw;
    EXPECT_EQ(sync_again(&saw), Json::parse(R"({"inserted":0,"updated":0,"deleted":0})"));
    EXPECT_TRUE(saw.rows.empty()) << saw.rows.size() << " rows went to the phone";
    EXPECT_TRUE(wants_condition_names_only(saw.want, store));
  }
}

// A phone whose clock lags the desktop's: the rows the desktop's merge
// changed are dated after the phone's versions, not by the desktop's clock, so
// the rename, the journal edit and the deletion its user makes after the
// exchange are newer and survive the next two exchanges on both sides.
TEST_F(Names, APhoneWhoseClockLagsKeepsItsLaterEdits) {
  for (const int lag_s : {60, 600}) {
    SCOPED_TRACE(std::to_string(lag_s) + " s behind");
    start_afresh();
    const std::chrono::milliseconds skew = std::chrono::seconds(-lag_s);
    d_make("Tinnitus");
    d_make("Back");
    auto phone_condition = [&](int n, const std::string& name) {
      store.put("conditions", Json{{"sync_uid", uid(n)}, {"updated_at", phone_now(skew)}, {"name", name},
                                   {"is_service_connected", 1}, {"va_rating", nullptr}, {"bilateral_limb", nullptr}});
    };
    phone_condition(1, "Tinnitus");
    phone_condition(2, "Back");
    store.put("symptom_entries", Json{{"sync_uid", uid(3)}, {"updated_at", phone_now(skew)}, {"entry_date", "2026-01-05"},
                                      {"created_at", "2026-01-05"}, {"edited_at", nullptr}, {"condition", "Tinnitus"},
                                      {"severity", 5}, {"description", "Ringing"}, {"impact", nullptr},
                                      {"duration_hours", nullptr}, {"__fk__related_condition_id", uid(1)}});
    ASSERT_TRUE(sync_again().contains("inserted"));
    ASSERT_EQ(store.rows["conditions"][uid(1)].at("name"), "Tinnitus (phone)");
    ASSERT_EQ(store.rows["conditions"][uid(2)].at("name"), "Back (phone)");
    ASSERT_EQ(store.rows["symptom_entries"][uid(3)].at("condition"), "Tinnitus (phone)");

    // The phone's user, afterwards: a rename (its journal entry follows), an
    // edit of that entry, a deletion.
    Json tinnitus = store.rows["conditions"][uid(1)];
    tinnitus["name"] = "Ear ringing";
    tinnitus["updated_at"] = phone_now(skew);
    store.put("conditions", tinnitus);
    Json entry = store.rows["symptom_entries"][uid(3)];
    entry["condition"] = "Ear ringing";
    entry["description"] = "Worse at night";
    entry["updated_at"] = phone_now(skew);
    store.put("symptom_entries", entry);
    store.remove("conditions", uid(2), phone_now(skew));

    for (int run = 1; run <= 2; ++run) ASSERT_TRUE(sync_again().contains("inserted")) << "exchange " << run;
    EXPECT_EQ(text("SELECT name FROM conditions WHERE sync_uid = '" + uid(1) + "'"), "Ear ringing");
    EXPECT_EQ(text("SELECT description || ' / ' || condition FROM symptom_entries WHERE sync_uid = '" + uid(3) + "'"),
              "Worse at night / Ear ringing");
    EXPECT_EQ(count("SELECT COUNT(*) FROM conditions WHERE sync_uid = '" + uid(2) + "'"), 0);
    EXPECT_EQ(store.rows["conditions"][uid(1)].at("name"), "Ear ringing");
    EXPECT_EQ(store.rows["symptom_entries"][uid(3)].at("description"), "Worse at night");
    EXPECT_FALSE(store.rows["conditions"].contains(uid(2)));
    EXPECT_EQ(phone_names(), desktop_names());
  }
}

// An exchange cut right after its first round leaves a phone that commits
// row by row holding the passing names; whatever comes next (its user rates
// both, the desktop restores a backup from before the rename or from before
// the condition was made), no passing name ever becomes a condition's name
// on either side, and every exchange after the cut succeeds.
TEST_F(Names, APassingNameLeftByACutExchangeNeverBecomesTheName) {
  struct Case {
    const char* name;
    bool backup_first;       // a backup before the swap
    bool extra_condition;    // "Hip", made after the backup
    bool phone_rates;        // the phone's user rates every condition after the cut
    bool restore;            // the desktop restores the backup after the cut
    std::map<std::string, std::string> expected;  // first name -> final name
  };
  const std::vector<Case> cases = {
      {"the phone's user rates both", false, false, true, false, {{"Knee", "Back"}, {"Back", "Knee"}}},
      {"a restore from before the rename", true, false, false, true, {{"Knee", "Knee"}, {"Back", "Back"}}},
      {"a restore, and the phone's user rates both", true, false, true, true, {{"Knee", "Knee"}, {"Back", "Back"}}},
      {"a restore from before a condition was made", true, true, true, true,
       {{"Knee", "Knee"}, {"Back", "Back"}, {"Hip", "Unnamed condition"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    std::map<std::string, std::string> uids;  // first name -> uid
    uids["Knee"] = d_make("Knee");
    uids["Back"] = d_make("Back");
    if (c.backup_first) back_up();
    if (c.extra_condition) uids["Hip"] = d_make("Hip");
    ASSERT_TRUE(sync_again(nullptr, row_by_row()).contains("inserted"));
    d_rename(uids["Knee"], "Spare");
    d_rename(uids["Back"], "Knee");
    d_rename(uids["Knee"], "Back");
    if (c.extra_condition) d_rename(uids["Hip"], "Hip flexor");

    testing::PhoneSaw saw;
    sync_again(&saw, row_by_row(true));
    ASSERT_TRUE(saw.cut);
    for (const auto& [u, name] : phone_names()) ASSERT_TRUE(is_passing_name_of(name, u)) << name;

    if (c.phone_rates) {
      tick(phone_now({}));
      int rating = 10;
      for (const auto& [u, name] : phone_names()) p_rate(u, rating += 10);
    }
    if (c.restore) restore();
    for (int run = 1; run <= 3; ++run) {
      const Json r = sync_again(nullptr, row_by_row());
      ASSERT_TRUE(r.contains("inserted")) << "exchange " << run << ": " << r.dump();
    }
    EXPECT_EQ(phone_names(), desktop_names());
    for (const auto& [first, final] : c.expected) {
      EXPECT_EQ(text("SELECT name FROM conditions WHERE sync_uid = '" + uids[first] + "'"), final) << first;
    }
    if (c.phone_rates) {
      EXPECT_EQ(count("SELECT COUNT(*) FROM conditions WHERE va_rating IS NULL"), 0) << "the phone's ratings are kept";
    }
    for (const auto& [u, name] : phone_names()) EXPECT_FALSE(name.starts_with("(sync ")) << name;
  }
}

// An exchange cut right after its first round leaves the phone holding a
// condition under its passing name, dated one thousandth before the
// desktop's version. Then either the desktop comes to hold a version of that
// condition dated exactly like the phone's (a restored backup, a clock that
// jumped), so neither side's version is the newer, or the phone's user edits
// another field, so the phone's is. Either way the passing name goes from the
// phone, the desktop keeps its real name and the phone's other edits, with a
// phone that takes rows all at once or one by one; and then an exchange
// changes nothing and sends nothing.
TEST_F(Names, APassingNameOnThePhoneGoesWhateverTheTimes) {
  struct Case {
    const char* name;
    bool same_time;  // the desktop's version dated like the phone's
    bool row_by_row;
  };
  for (const auto& c : {Case{"same time", true, false}, Case{"same time, row by row", true, true},
                        Case{"the phone's user rates it", false, false},
                        Case{"the phone's user rates it, row by row", false, true}}) {
    SCOPED_TRACE(c.name);
    start_afresh();
    const std::string knee = d_make("Knee");
    const std::string back = d_make("Back");
    const auto hooks = [&] { return c.row_by_row ? row_by_row() : testing::PhoneHooks{}; };
    ASSERT_TRUE(sync_again(nullptr, hooks()).contains("inserted"));
    d_rename(knee, "Left knee");

    testing::PhoneSaw saw;
    sync_again(&saw, row_by_row(true));
    ASSERT_TRUE(saw.cut);
    const Json held = store.rows["conditions"].at(knee);
    ASSERT_TRUE(is_passing_name_of(held.at("name").get<std::string>(), knee)) << held.dump();
    const std::string passing_time = held.at("updated_at").get<std::string>();

    if (c.same_time) {
      set_desktop_time("conditions", knee, passing_time);
    } else {
      tick(phone_now({}));
      p_rate(knee, 30);
    }
    for (int run = 1; run <= 3; ++run) {
      const Json r = sync_again(nullptr, hooks());
      ASSERT_TRUE(r.contains("inserted")) << "exchange " << run << ": " << r.dump();
    }
    EXPECT_EQ(phone_names(), desktop_names());
    EXPECT_EQ(desktop_names(), (std::map<std::string, std::string>{{knee, "Left knee"}, {back, "Back"}}));
    if (!c.same_time) {
      EXPECT_EQ(text("SELECT va_rating FROM conditions WHERE sync_uid = '" + knee + "'"), "30");
      EXPECT_EQ(store.rows["conditions"].at(knee).at("va_rating"), 30);
    }

    testing::PhoneSaw settled;
    EXPECT_EQ(sync_again(&settled, hooks()), Json::parse(R"({"inserted":0,"updated":0,"deleted":0})"));
    EXPECT_TRUE(settled.rows.empty()) << settled.rows.size() << " rows went to the phone";
    EXPECT_TRUE(wants_condition_names_only(settled.want, store));
  }
}

// An exchange cut right after its first round leaves the phone showing
// "(sync <Knee's uid>)" for Knee, which the desktop renamed "Left knee", and
// "Back"; the phone's user then moves the name it shows to another
// condition. That name stands for "Left knee": no passing name becomes a
// name on either side, and no name a user gave is lost, whether the phone
// takes rows all at once or one by one.
TEST_F(Names, APassingNameThePhonesUserMovesStandsForTheRealName) {
  struct Case {
    const char* name;
    // The phone's edits after the cut (`passing`: the name Knee shows), and
    // the desktop's after them.
    std::function<void(const std::string& knee, const std::string& back, const std::string& passing)> edits;
    std::map<std::string, std::string> expected;  // "Knee", "Back" or "new" -> final name ("∅": gone)
  };
  const std::vector<Case> cases = {
      {"a swap through a third name",
       [this](const std::string& knee, const std::string& back, const std::string& passing) {
         p_rename(knee, "tmp");
         p_rename(back, passing);
         p_rename(knee, "Back");
       },
       {{"Knee", "Back"}, {"Back", "Left knee"}}},
      {"a condition deleted and made again under the name shown",
       [this](const std::string& knee, const std::string&, const std::string& passing) {
         p_delete(knee);
         p_make(uid(5), passing);
       },
       {{"Knee", "∅"}, {"Back", "Back"}, {"new", "Left knee"}}},
      {"the name shown typed on another, which clashes with the desktop's later rename",
       [this](const std::string& knee, const std::string& back, const std::string& passing) {
         p_rename(knee, "Kneecap");
         p_rename(back, passing);
         tick(phone_now({}));
         d_rename(knee, "Right knee");
       },
       {{"Knee", "Right knee"}, {"Back", "Right knee (phone)"}}},
      {"the passing name of a condition no side holds",
       [this](const std::string&, const std::string& back, const std::string&) {
         p_rename(back, passing_condition_name(uid(9)));
         p_make(uid(5), passing_condition_name(uid(8)));
       },
       {{"Knee", "Left knee"}, {"Back", "Back"}, {"new", "Unnamed condition"}}},
  };
  for (const auto& c : cases) {
    for (const bool by_row : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (by_row ? ", row by row" : ", all at once"));
      start_afresh();
      const std::string knee = d_make("Knee");
      const std::string back = d_make("Back");
      const auto hooks = [&] { return by_row ? row_by_row() : testing::PhoneHooks{}; };
      ASSERT_TRUE(sync_again(nullptr, hooks()).contains("inserted"));
      d_rename(knee, "Left knee");
      testing::PhoneSaw saw;
      sync_again(&saw, row_by_row(true));
      ASSERT_TRUE(saw.cut);
      const std::string passing = phone_names().at(knee);
      ASSERT_TRUE(is_passing_name_of(passing, knee)) << passing;
      ASSERT_EQ(phone_names().at(back), "Back");

      tick(phone_now({}));
      c.edits(knee, back, passing);
      for (int run = 1; run <= 3; ++run) {
        const Json r = sync_again(nullptr, hooks());
        ASSERT_TRUE(r.contains("inserted")) << "exchange " << run << ": " << r.dump();
      }
      EXPECT_EQ(phone_names(), desktop_names());
      const auto names = desktop_names();
      for (const auto& [first, final] : c.expected) {
        const std::string u = first == "Knee" ? knee : first == "Back" ? back : uid(5);
        EXPECT_EQ(names.contains(u) ? names.at(u) : "∅", final) << first;
      }
      for (const auto& [u, name] : names) EXPECT_FALSE(passing_name_uid(name)) << name;

      testing::PhoneSaw settled;
      EXPECT_EQ(sync_again(&settled, hooks()), Json::parse(R"({"inserted":0,"updated":0,"deleted":0})"));
      EXPECT_TRUE(settled.rows.empty()) << settled.rows.size() << " rows went to the phone";
    }
  }
}

// A condition the desktop's user named exactly like its own passing name is
// that name on both sides, and a settled pair moves nothing for it.
TEST_F(Names, AConditionNamedLikeItsOwnPassingNameSettles) {
  start_afresh();
  const std::string knee = d_make("Knee");
  d_rename(knee, passing_condition_name(knee));
  for (int run = 1; run <= 2; ++run) ASSERT_TRUE(sync_again().contains("inserted")) << "exchange " << run;
  EXPECT_EQ(phone_names(), (std::map<std::string, std::string>{{knee, passing_condition_name(knee)}}));
  testing::PhoneSaw saw;
  EXPECT_EQ(sync_again(&saw), Json::parse(R"({"inserted":0,"updated":0,"deleted":0})"));
  EXPECT_TRUE(saw.rows.empty()) << saw.rows.size() << " rows went to the phone";
}

// A user's name equal to the passing name another condition would take (on
// the desktop, or made on the phone): the passing name is then another one,
// and every exchange succeeds. The desktop's user's name stays; the one made
// on the phone stands for that condition's name, which it takes ("(phone)"
// as the condition keeps it).
TEST_F(Names, AUserNameEqualToAPassingNameStopsNoExchange) {
  for (const bool on_phone : {false, true}) {
    SCOPED_TRACE(on_phone ? "named on the phone" : "named on the desktop");
    start_afresh();
    const std::string knee = d_make("Knee");
    if (!on_phone) d_make("(sync " + knee + ")");
    ASSERT_TRUE(sync_again().contains("inserted"));
    if (on_phone) p_make(uid(7), "(sync " + knee + ")");
    tick(phone_now({}));
    d_rename(knee, "Hip");
    for (int run = 1; run <= 3; ++run) {
      const Json r = sync_again();
      ASSERT_TRUE(r.contains("inserted")) << "exchange " << run << ": " << r.dump();
    }
    EXPECT_EQ(phone_names(), desktop_names());
    EXPECT_EQ(text("SELECT name FROM conditions WHERE sync_uid = '" + knee + "'"), "Hip");
    if (on_phone) {
      EXPECT_EQ(text("SELECT name FROM conditions WHERE sync_uid = '" + uid(7) + "'"), "Hip (phone)");
      EXPECT_EQ(count("SELECT COUNT(*) FROM conditions WHERE name LIKE '(sync %'"), 0);
    } else {
      EXPECT_EQ(count("SELECT COUNT(*) FROM conditions WHERE name = '(sync " + knee + ")'"), 1);
    }
  }
}

// The phone's user names conditions like the passing names of others, and a
// later change on the desktop overtakes those renames, so the phone does not
// send them and the desktop never holds those names: one name, and two
// crossed so that no order of the first round could avoid them. Every
// exchange succeeds, whether the phone takes the rows all at once or one by
// one, the desktop's newer versions win, and no passing name stays a name.
TEST_F(Names, APhoneNameEqualToThePassingNameOfAConditionItHoldsOlderStopsNoExchange) {
  struct Case {
    const char* name;
    bool crossed;  // Back is named like Knee's passing name as well
    bool row_by_row;
  };
  for (const auto& c : {Case{"one name", false, false}, Case{"one name, row by row", false, true},
                        Case{"crossed names", true, false}, Case{"crossed names, row by row", true, true}}) {
    SCOPED_TRACE(c.name);
    start_afresh();
    const std::string knee = d_make("Knee");
    const std::string back = d_make("Back");
    const auto hooks = [&] { return c.row_by_row ? row_by_row() : testing::PhoneHooks{}; };
    ASSERT_TRUE(sync_again(nullptr, hooks()).contains("inserted"));
    tick(phone_now({}));
    if (c.crossed) p_rename(knee, "Spare");
    p_rename(back, "(sync " + knee + ")");
    if (c.crossed) p_rename(knee, "(sync " + back + ")");
    tick(phone_now({}));
    d_rate(knee, 30);
    d_rate(back, 40);
    for (int run = 1; run <= 3; ++run) {
      const Json r = sync_again(nullptr, hooks());
      ASSERT_TRUE(r.contains("inserted")) << "exchange " << run << ": " << r.dump();
    }
    EXPECT_EQ(phone_names(), desktop_names());
    EXPECT_EQ(desktop_names(), (std::map<std::string, std::string>{{knee, "Knee"}, {back, "Back"}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM conditions WHERE va_rating IS NOT NULL"), 2);
  }
}

// One side holds an old deletion of a condition beside a newer row of it
// (the row came back there), the other an older version of the condition and
// a deadline linked to it in the version both sides hold: clocks that jumped
// bring this about. The old deletion deletes nothing, so the deadline keeps
// its link on both sides.
TEST_F(Names, ADeletionOlderThanTheRowNeverUnlinksWhatPointsAtIt) {
  for (const bool phone_deleted : {true, false}) {
    SCOPED_TRACE(phone_deleted ? "the old deletion is the phone's" : "the old deletion is the desktop's");
    start_afresh();
    const std::string knee = d_make("Knee");
    v.db().exec("INSERT INTO deadlines (title, due_date, source, related_condition_id, done, created_at, kind) VALUES "
                "('Appeal', '2027-01-01', NULL, (SELECT id FROM conditions WHERE sync_uid = '" + knee +
                "'), 0, '2026-01-01', 'due')");
    const std::string deadline = text("SELECT sync_uid FROM deadlines");
    tick();
    ASSERT_TRUE(sync_again().contains("inserted"));
    tick(phone_now({}));

    // One side deletes the condition; the other changes it with a clock an
    // hour ahead, so it comes back to the first.
    std::string deleted_at;
    if (phone_deleted) {
      deleted_at = phone_now({});
      store.remove("conditions", knee, deleted_at);
      d_rate(knee, 10);
      set_desktop_time("conditions", knee, shift_time(deleted_at, 3600000));
    } else {
      d_delete(knee);
      deleted_at = text("SELECT deleted_at FROM tombstones WHERE sync_uid = '" + knee + "'");
      Json row = store.rows["conditions"].at(knee);
      row["va_rating"] = 10;
      row["updated_at"] = shift_time(deleted_at, 3600000);
      store.put("conditions", row);
    }
    ASSERT_TRUE(sync_again().contains("inserted"));
    ASSERT_TRUE(store.rows["conditions"].contains(knee));
    ASSERT_EQ(count("SELECT COUNT(*) FROM conditions WHERE sync_uid = '" + knee + "'"), 1);

    // The desktop links the deadline again; both sides hold it so.
    v.db().exec("UPDATE deadlines SET related_condition_id = (SELECT id FROM conditions WHERE sync_uid = '" + knee + "')");
    ASSERT_TRUE(sync_again().contains("inserted"));
    ASSERT_EQ(store.link_of(store.rows["deadlines"].at(deadline)), knee);

    // The side that deleted it changes the condition with a clock behind
    // its deletion.
    if (phone_deleted) {
      d_rate(knee, 20);
      set_desktop_time("conditions", knee, shift_time(deleted_at, -1));
    } else {
      Json row = store.rows["conditions"].at(knee);
      row["va_rating"] = 20;
      row["updated_at"] = shift_time(deleted_at, -1);
      store.put("conditions", row);
    }
    for (int run = 1; run <= 2; ++run) ASSERT_TRUE(sync_again().contains("inserted")) << "exchange " << run;
    EXPECT_EQ(text("SELECT c.sync_uid FROM deadlines d JOIN conditions c ON c.id = d.related_condition_id"), knee);
    EXPECT_EQ(store.link_of(store.rows["deadlines"].at(deadline)), knee);
    EXPECT_EQ(text("SELECT updated_at FROM deadlines"), store.rows["deadlines"].at(deadline).at("updated_at"));
  }
}

// ---- Random edits on both sides ----

// One side's rows as the protocol carries them, for comparison: the synced
// columns, the linked condition's uid, true/false as 1/0.
using Rows = std::map<std::string, std::map<std::string, Json>>;  // table -> uid -> row

Json plain(const Json& v) { return v.is_boolean() ? Json(v.get<bool>() ? 1 : 0) : v; }

class RandomEdits : public Names {
 protected:
  // What a seed plays besides random edits on both sides.
  struct Variant {
    bool row_by_row = false;     // a phone that commits each row as it arrives
    bool cuts = false;           // exchanges cut right after their first round
    bool restores = false;       // the desktop restores an older backup
    bool clock_jumps = false;    // the desktop's clock jumps back and forth
    bool passing_names = false;  // users name conditions like other conditions' passing names
    // The phone's user types, moves (through another name) and makes again
    // under the same name any name the phone shows, its conditions' passing
    // names included, and types the passing name of any condition.
    bool shown_names = false;
  };
  Variant variant;
  std::mt19937 rng;
  std::chrono::milliseconds skew{0};
  std::chrono::milliseconds desktop_skew{0};
  std::ostringstream steps;
  std::set<std::string> made;     // every uid made, on either side
  std::set<std::string> deleted;  // every uid deleted, on either side
  std::set<std::string> desktop_typed;  // every name the desktop's user gave a condition
  int serial = 0;

  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }
  bool chance(int percent) { return pick(100) < percent; }
  std::string fresh_uid() {
    std::string out;
    for (int i = 0; i < 32; ++i) out += "0123456789abcdef"[pick(16)];
    return out;
  }
  std::vector<std::uint8_t> some_bytes() {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(pick(3000)));
    for (auto& b : out) b = static_cast<std::uint8_t>(pick(256));
    return out;
  }

  static constexpr const char* kNames[] = {"Back", "Knee", "Tinnitus", "Migraine", "Tinnitus (phone)", "Back (phone)",
                                           "Sleep apnea"};
  static constexpr const char* kRecords[] = {"documents", "symptom_entries", "appointments", "deadlines"};

  // ---- The desktop ----

  std::map<std::string, std::string> desktop_versions() {
    std::map<std::string, std::string> out;
    for (const auto& t : SYNC_TABLES) {
      auto st = v.db().prepare("SELECT sync_uid, updated_at FROM " + std::string(t.name));
      while (st.step()) out[st.text(0)] = st.text(1);
    }
    return out;
  }
  std::string table_of(const std::string& u) {
    for (const auto& t : SYNC_TABLES) {
      if (count("SELECT COUNT(*) FROM " + std::string(t.name) + " WHERE sync_uid = '" + u + "'")) return std::string(t.name);
    }
    return "";
  }
  std::optional<std::string> phone_version(const std::string& u) {
    for (const auto& [table, list] : store.rows) {
      if (auto it = list.find(u); it != list.end()) return it->second.at("updated_at").get<std::string>();
    }
    return std::nullopt;
  }
  // Runs a change on the desktop. A row it dates in the very thousandth of
  // the phone's version of it is touched again until it is not: two versions
  // of one row with one time would be a tie neither side resolves.
  // The desktop's clock, moved by `desktop_skew` (a clock that jumped).
  void desktop(const std::string& what, const std::function<void()>& change) {
    steps << "  desktop: " << what << "\n";
    const auto before = desktop_versions();
    const auto tombstones_before = desktop_tombstones();
    change();
    for (const auto& [u, ts] : desktop_versions()) {
      auto old = before.find(u);
      if (old != before.end() && old->second == ts) continue;
      if (old == before.end()) made.insert(u);
      std::string now = desktop_skew.count() ? shift_time(ts, desktop_skew.count()) : ts;
      while (phone_version(u) == now) now = shift_time(now, 1);
      if (now != ts) set_desktop_time(table_of(u), u, now);
    }
    if (desktop_skew.count()) {
      for (const auto& [u, at] : desktop_tombstones()) {
        auto old = tombstones_before.find(u);
        if (old != tombstones_before.end() && old->second == at) continue;
        v.db()
            .prepare("UPDATE tombstones SET deleted_at = ?1 WHERE sync_uid = ?2")
            .bind(1, shift_time(at, desktop_skew.count()))
            .bind(2, u)
            .run();
      }
    }
  }
  std::map<std::string, std::string> desktop_tombstones() {
    std::map<std::string, std::string> out;
    auto st = v.db().prepare("SELECT sync_uid, deleted_at FROM tombstones");
    while (st.step()) out[st.text(0)] = st.text(1);
    return out;
  }
  std::vector<std::pair<std::string, std::string>> desktop_conditions() {  // (id, name)
    std::vector<std::pair<std::string, std::string>> out;
    auto st = v.db().prepare("SELECT id, name FROM conditions ORDER BY id");
    while (st.step()) out.emplace_back(st.text(0), st.text(1));
    return out;
  }
  // A name no condition holds here, for the condition `for_id` (none: a new one).
  std::optional<std::string> free_desktop_name(const std::string& for_id = "") {
    std::vector<std::string> free;
    const auto held = desktop_conditions();
    for (const char* n : kNames) {
      if (std::none_of(held.begin(), held.end(), [&](const auto& c) { return c.second == n; })) free.push_back(n);
    }
    if (variant.passing_names && !held.empty() && chance(15)) {
      // The name another condition passes through on its way to the phone.
      const auto& other = held[static_cast<std::size_t>(pick(static_cast<int>(held.size())))];
      const std::string name = passing_condition_name(text("SELECT sync_uid FROM conditions WHERE id = " + other.first));
      if (other.first != for_id && std::none_of(held.begin(), held.end(), [&](const auto& c) { return c.second == name; })) {
        return name;
      }
    }
    if (free.empty()) return std::nullopt;
    return free[static_cast<std::size_t>(pick(static_cast<int>(free.size())))];
  }
  // A random condition's id as SQL text, or NULL.
  std::string desktop_link() {
    const auto cs = desktop_conditions();
    if (cs.empty() || chance(20)) return "NULL";
    return cs[static_cast<std::size_t>(pick(static_cast<int>(cs.size())))].first;
  }
  void d_rename_id(const std::string& id, const std::string& name) {
    const std::string old = text("SELECT name FROM conditions WHERE id = " + id);
    v.db().prepare("UPDATE conditions SET name = ?1 WHERE id = ?2").bind(1, name).bind(2, static_cast<std::int64_t>(std::stoll(id))).run();
    v.db().prepare("UPDATE symptom_entries SET condition = ?1 WHERE condition = ?2").bind(1, name).bind(2, old).run();
  }

  void desktop_step() {
    const auto cs = desktop_conditions();
    const int op = pick(12);
    const std::string n = std::to_string(++serial);
    if (op == 0 || cs.empty()) {
      if (auto name = free_desktop_name()) {
        desktop_typed.insert(*name);
        desktop("make condition " + *name, [&] {
          v.db().prepare("INSERT INTO conditions (name, is_service_connected, va_rating, bilateral_limb) VALUES (?1, 1, NULL, NULL)")
              .bind(1, *name)
              .run();
        });
      }
    } else if (op == 1) {
      const auto& c = cs[static_cast<std::size_t>(pick(static_cast<int>(cs.size())))];
      if (auto name = free_desktop_name(c.first)) {
        desktop_typed.insert(*name);
        desktop("rename " + c.second + " to " + *name, [&] { d_rename_id(c.first, *name); });
      }
    } else if (op == 2 && cs.size() >= 2) {
      // A swap, or a cycle of three, through a name no one keeps.
      std::vector<std::pair<std::string, std::string>> ring(cs.begin(), cs.end());
      std::shuffle(ring.begin(), ring.end(), rng);
      ring.resize(std::min<std::size_t>(ring.size(), chance(50) ? 2 : 3));
      std::string what = "pass names round:";
      for (const auto& c : ring) what += " " + c.second;
      for (std::size_t i = 0; i < ring.size(); ++i) {
        // A condition never takes its own passing name from a user.
        const std::string& given = ring[i == 0 ? ring.size() - 1 : i - 1].second;
        if (is_passing_name_of(given, text("SELECT sync_uid FROM conditions WHERE id = " + ring[i].first))) return;
      }
      desktop(what, [&] {
        d_rename_id(ring[0].first, "Spare");
        for (std::size_t i = 1; i < ring.size(); ++i) d_rename_id(ring[i].first, ring[i - 1].second);
        d_rename_id(ring[0].first, ring.back().second);
      });
    } else if (op == 3) {
      const auto& c = cs[static_cast<std::size_t>(pick(static_cast<int>(cs.size())))];
      const int rating = 10 * pick(11);
      desktop("rate " + c.second + " " + std::to_string(rating),
              [&] { v.db().exec("UPDATE conditions SET va_rating = " + std::to_string(rating) + " WHERE id = " + c.first); });
    } else if (op == 4) {
      const auto& c = cs[static_cast<std::size_t>(pick(static_cast<int>(cs.size())))];
      deleted.insert(text("SELECT sync_uid FROM conditions WHERE id = " + c.first));
      desktop("delete condition " + c.second, [&] { v.db().exec("DELETE FROM conditions WHERE id = " + c.first); });
    } else if (op <= 8) {
      const std::string link = desktop_link();
      switch (op) {
        case 5: {
          const auto bytes = some_bytes();
          desktop("document " + n + " (" + std::to_string(bytes.size()) + " bytes) for " + link, [&] {
            const std::string rel = vault::write_blob_file(v.dir.path(), v.session().key.span(), bytes);
            v.db().prepare("INSERT INTO documents (title, category, file_blob_path, original_filename, mime_type, "
                           "file_size, doc_date, added_at, notes, is_favorite, related_condition_id, extra_categories) "
                           "VALUES (?1, 'medical', ?2, 'scan.pdf', 'application/pdf', ?3, NULL, '2026-01-02', NULL, 0, " +
                           link + ", NULL)")
                .bind(1, "Desktop letter " + n)
                .bind(2, rel)
                .bind(3, static_cast<std::int64_t>(bytes.size()))
                .run();
          });
          break;
        }
        case 6:
          desktop("journal entry " + n + " for " + link, [&] {
            v.db().exec("INSERT INTO symptom_entries (entry_date, created_at, edited_at, condition, severity, description, "
                        "impact, duration_hours, related_condition_id) VALUES ('2026-01-05', '2026-01-05', NULL, "
                        "(SELECT name FROM conditions WHERE id = " + link + "), 4, 'Entry " + n + "', NULL, 1.5, " + link + ")");
          });
          break;
        case 7:
          desktop("appointment " + n + " for " + link, [&] {
            v.db().exec("INSERT INTO appointments (title, appt_type, location, scheduled_at, notes_before, notes_after, "
                        "related_condition_id) VALUES ('Exam " + n + "', NULL, NULL, '2026-02-01T09:00', NULL, NULL, " +
                        link + ")");
          });
          break;
        default:
          desktop("deadline " + n + " for " + link, [&] {
            v.db().exec("INSERT INTO deadlines (title, due_date, source, related_condition_id, done, created_at, kind) "
                        "VALUES ('Appeal " + n + "', '2027-01-01', NULL, " + link + ", 0, '2026-01-01', 'due')");
          });
      }
    } else {
      const std::string table = kRecords[pick(4)];
      auto st = v.db().prepare("SELECT id, sync_uid FROM " + table + " ORDER BY id");
      std::vector<std::pair<std::string, std::string>> rows;
      while (st.step()) rows.emplace_back(st.text(0), st.text(1));
      if (rows.empty()) return;
      const auto& [id, u] = rows[static_cast<std::size_t>(pick(static_cast<int>(rows.size())))];
      if (op == 9) {
        deleted.insert(u);
        desktop("delete " + table + " " + u.substr(0, 6), [&] { v.db().exec("DELETE FROM " + table + " WHERE id = " + id); });
        return;
      }
      const std::string link = desktop_link();
      const char* column = table == "documents" ? "notes" : table == "symptom_entries" ? "description" : "title";
      desktop("edit " + table + " " + u.substr(0, 6) + ", linked to " + link, [&] {
        std::string sql = "UPDATE " + table + " SET " + column + " = 'edit " + n + "', related_condition_id = " + link;
        if (table == "symptom_entries") sql += ", condition = (SELECT name FROM conditions WHERE id = " + link + ")";
        v.db().exec(sql + " WHERE id = " + id);
      });
    }
  }

  // ---- The phone ----

  // The phone's time for a change of row `u`: never that of the desktop's
  // version of it, nor of its own (see desktop()).
  std::string phone_time_for(const std::string& u) { return phone_time_for(std::vector<std::string>{u}); }
  std::string phone_time_for(const std::vector<std::string>& uids) {
    std::string ts = phone_now(skew);
    for (;;) {
      bool same = false;
      for (const auto& u : uids) {
        const std::string t = table_of(u);
        same |= !t.empty() && text("SELECT updated_at FROM " + t + " WHERE sync_uid = '" + u + "'") == ts;
        same |= phone_version(u) == ts;
      }
      if (!same) return ts;
      ts = phone_now(skew);
    }
  }
  std::map<std::string, Json>& phone_rows(const std::string& table) { return store.rows[table]; }
  std::optional<std::string> free_phone_name(const std::string& for_uid = "") {
    std::vector<std::string> free;
    const auto held = store.condition_names();
    for (const char* n : kNames) {
      if (!held.contains(n)) free.push_back(n);
    }
    if (const auto cs = phone_uids("conditions"); variant.passing_names && !cs.empty() && chance(15)) {
      const std::string other = cs[static_cast<std::size_t>(pick(static_cast<int>(cs.size())))];
      const std::string name = passing_condition_name(other);
      if ((other != for_uid || variant.shown_names) && !held.contains(name)) return name;
    }
    if (free.empty()) return std::nullopt;
    return free[static_cast<std::size_t>(pick(static_cast<int>(free.size())))];
  }
  std::vector<std::string> phone_uids(const std::string& table) {
    std::vector<std::string> out;
    for (const auto& [u, cols] : phone_rows(table)) out.push_back(u);
    return out;
  }
  Json phone_link() {
    const auto cs = phone_uids("conditions");
    if (cs.empty() || chance(20)) return nullptr;
    return cs[static_cast<std::size_t>(pick(static_cast<int>(cs.size())))];
  }
  std::string phone_name_of(const Json& link) {
    return link.is_string() ? phone_rows("conditions").at(link.get<std::string>()).at("name").get<std::string>() : "";
  }
  void p_rename_cascade(const std::string& u, const std::string& name) {
    Json row = phone_rows("conditions").at(u);
    const std::string old = row.at("name").get<std::string>();
    row["name"] = name;
    row["updated_at"] = phone_time_for(u);
    store.put("conditions", row);
    for (auto& [e, cols] : phone_rows("symptom_entries")) {
      if (cols.value("condition", Json()) != old) continue;
      Json next = cols;
      next["condition"] = name;
      next["updated_at"] = phone_time_for(e);
      cols = next;
    }
  }

  void phone_step() {
    const auto cs = phone_uids("conditions");
    const int op = pick(12);
    const std::string n = std::to_string(++serial);
    auto name_of = [&](const std::string& u) { return phone_rows("conditions").at(u).at("name").get<std::string>(); };
    if (op == 0 || cs.empty()) {
      if (auto name = free_phone_name()) {
        const std::string u = fresh_uid();
        steps << "  phone: make condition " << *name << "\n";
        made.insert(u);
        store.put("conditions", Json{{"sync_uid", u}, {"updated_at", phone_time_for(u)}, {"name", *name},
                                     {"is_service_connected", 0}, {"va_rating", nullptr}, {"bilateral_limb", nullptr}});
      }
    } else if (op == 1) {
      const std::string u = cs[static_cast<std::size_t>(pick(static_cast<int>(cs.size())))];
      if (auto name = free_phone_name(u)) {
        steps << "  phone: rename " << name_of(u) << " to " << *name << "\n";
        p_rename_cascade(u, *name);
      }
    } else if (op == 2 && cs.size() >= 2) {
      std::vector<std::string> ring = cs;
      std::shuffle(ring.begin(), ring.end(), rng);
      ring.resize(std::min<std::size_t>(ring.size(), chance(50) ? 2 : 3));
      std::vector<std::string> names;
      for (const auto& u : ring) names.push_back(name_of(u));
      for (std::size_t i = 0; i < ring.size() && !variant.shown_names; ++i) {
        if (is_passing_name_of(names[i == 0 ? ring.size() - 1 : i - 1], ring[i])) return;
      }
      steps << "  phone: pass names round:";
      for (const auto& name : names) steps << " " << name;
      steps << "\n";
      p_rename_cascade(ring[0], "Spare");
      for (std::size_t i = 1; i < ring.size(); ++i) p_rename_cascade(ring[i], names[i - 1]);
      p_rename_cascade(ring[0], names.back());
    } else if (op == 3) {
      const std::string u = cs[static_cast<std::size_t>(pick(static_cast<int>(cs.size())))];
      Json row = phone_rows("conditions").at(u);
      row["va_rating"] = 10 * pick(11);
      steps << "  phone: rate " << name_of(u) << " " << row["va_rating"] << "\n";
      row["updated_at"] = phone_time_for(u);
      store.put("conditions", row);
    } else if (op == 4) {
      const std::string u = cs[static_cast<std::size_t>(pick(static_cast<int>(cs.size())))];
      const std::string shown = name_of(u);
      steps << "  phone: delete condition " << shown << "\n";
      deleted.insert(u);
      std::vector<std::string> touched = store.linked_to(u);
      touched.push_back(u);
      store.remove("conditions", u, phone_time_for(touched));
      if (variant.shown_names && chance(50)) {
        // Made again under the name it showed.
        const std::string again = fresh_uid();
        steps << "  phone: make condition " << shown << " again\n";
        made.insert(again);
        store.put("conditions", Json{{"sync_uid", again}, {"updated_at", phone_time_for(again)}, {"name", shown},
                                     {"is_service_connected", 0}, {"va_rating", nullptr}, {"bilateral_limb", nullptr}});
      }
    } else if (op <= 8) {
      const Json link = phone_link();
      const std::string u = fresh_uid();
      made.insert(u);
      const std::string ts = phone_time_for(u);
      switch (op) {
        case 5: {
          // Now and then under a name the desktop does not store files by.
          const std::string rel = chance(25) ? "blobs/scan" + n + ".new" : "blobs/phone-" + n + ".jpg";
          const auto bytes = some_bytes();
          steps << "  phone: document " << n << " at " << rel << " (" << bytes.size() << " bytes) for "
                << phone_name_of(link) << "\n";
          store.files[rel] = bytes;
          store.put("documents", Json{{"sync_uid", u}, {"updated_at", ts}, {"title", "Phone letter " + n},
                                      {"category", "medical"}, {"file_blob_path", rel}, {"original_filename", "photo.jpg"},
                                      {"mime_type", "image/jpeg"}, {"file_size", bytes.size()}, {"doc_date", nullptr},
                                      {"added_at", "2026-01-03"}, {"notes", nullptr}, {"is_favorite", 0},
                                      {"__fk__related_condition_id", link}, {"extra_categories", nullptr},
                                      {"__tags__", Json::array()}});
          break;
        }
        case 6:
          steps << "  phone: journal entry " << n << " for " << phone_name_of(link) << "\n";
          store.put("symptom_entries",
                    Json{{"sync_uid", u}, {"updated_at", ts}, {"entry_date", "2026-01-06"}, {"created_at", "2026-01-06"},
                         {"edited_at", nullptr}, {"condition", link.is_string() ? Json(phone_name_of(link)) : Json()},
                         {"severity", 6}, {"description", "Phone entry " + n}, {"impact", nullptr},
                         {"duration_hours", 2.5}, {"__fk__related_condition_id", link}});
          break;
        case 7:
          steps << "  phone: appointment " << n << " for " << phone_name_of(link) << "\n";
          store.put("appointments", Json{{"sync_uid", u}, {"updated_at", ts}, {"title", "Phone exam " + n},
                                         {"appt_type", nullptr}, {"location", nullptr}, {"scheduled_at", "2026-03-01T10:00"},
                                         {"notes_before", nullptr}, {"notes_after", nullptr},
                                         {"__fk__related_condition_id", link}});
          break;
        default:
          steps << "  phone: deadline " << n << " for " << phone_name_of(link) << "\n";
          store.put("deadlines", Json{{"sync_uid", u}, {"updated_at", ts}, {"title", "Phone appeal " + n},
                                      {"due_date", "2027-02-01"}, {"source", nullptr}, {"__fk__related_condition_id", link},
                                      {"done", 0}, {"created_at", "2026-01-06"}, {"kind", "due"}});
      }
    } else {
      const std::string table = kRecords[pick(4)];
      const auto rows = phone_uids(table);
      if (rows.empty()) return;
      const std::string u = rows[static_cast<std::size_t>(pick(static_cast<int>(rows.size())))];
      if (op == 9) {
        steps << "  phone: delete " << table << " " << u.substr(0, 6) << "\n";
        deleted.insert(u);
        store.remove(table, u, phone_time_for(u));
        return;
      }
      const Json link = phone_link();
      steps << "  phone: edit " << table << " " << u.substr(0, 6) << ", linked to " << phone_name_of(link) << "\n";
      Json row = phone_rows(table).at(u);
      row[table == "documents" ? "notes" : table == "symptom_entries" ? "description" : "title"] = "phone edit " + n;
      row.erase("related_condition_id");
      row["__fk__related_condition_id"] = link;
      if (table == "symptom_entries") row["condition"] = link.is_string() ? Json(phone_name_of(link)) : Json();
      row["updated_at"] = phone_time_for(u);
      store.put(table, row);
    }
  }

  // ---- Both sides ----

  Rows desktop_rows() {
    Rows out;
    for (const auto& t : SYNC_TABLES) {
      auto st = v.db().prepare("SELECT sync_uid, updated_at, " + column_list(t) + " FROM " + std::string(t.name));
      while (st.step()) {
        Json row = {{"updated_at", st.text(1)}};
        for (std::size_t i = 0; i < t.columns.size(); ++i) {
          const int col = static_cast<int>(i + 2);
          const std::string name(t.columns[i].name);
          Json value;
          if (st.is_null(col)) {
            value = nullptr;
          } else if (t.columns[i].kind == ColumnKind::Integer) {
            value = st.i64(col);
          } else if (t.columns[i].kind == ColumnKind::Real) {
            value = st.f64(col);
          } else {
            value = st.text(col);
          }
          if (name == "related_condition_id") {
            value = value.is_null() ? Json() : Json(text("SELECT sync_uid FROM conditions WHERE id = " + value.dump()));
          }
          row[name] = value;
        }
        out[std::string(t.name)][st.text(0)] = row;
      }
    }
    return out;
  }
  Rows phone_rows_plain() {
    Rows out;
    for (const auto& t : SYNC_TABLES) {
      for (const auto& [u, cols] : store.rows[std::string(t.name)]) {
        Json row = {{"updated_at", cols.at("updated_at")}};
        for (const auto& c : t.columns) {
          const std::string name(c.name);
          if (name == "related_condition_id") {
            const auto link = store.link_of(cols);
            row[name] = link ? Json(*link) : Json();
          } else {
            row[name] = plain(cols.value(name, Json()));
          }
        }
        out[std::string(t.name)][u] = row;
      }
    }
    return out;
  }

  // What does not hold once both sides have settled, one line each.
  std::string settled_faults() {
    std::ostringstream faults;
    const Rows desk = desktop_rows();
    const Rows ph = phone_rows_plain();
    for (const auto& t : SYNC_TABLES) {
      const std::string table(t.name);
      auto d = desk.count(table) ? desk.at(table) : std::map<std::string, Json>{};
      auto p = ph.count(table) ? ph.at(table) : std::map<std::string, Json>{};
      for (const auto& [u, row] : d) {
        if (!p.contains(u)) {
          faults << table << " " << u << " only on the desktop: " << row.dump() << "\n";
        } else if (p.at(u) != row) {
          faults << table << " " << u << " differs:\n    desktop " << row.dump() << "\n    phone   " << p.at(u).dump()
                 << "\n";
        }
      }
      for (const auto& [u, row] : p) {
        if (!d.contains(u)) faults << table << " " << u << " only on the phone: " << row.dump() << "\n";
      }
      // Every link names a condition both sides hold under one name.
      for (const auto& [u, row] : d) {
        const Json& link = row.value("related_condition_id", Json());
        if (!link.is_string() || table == "conditions") continue;
        const auto& conds = desk.count("conditions") ? desk.at("conditions") : std::map<std::string, Json>{};
        const auto& phone_conds = store.rows["conditions"];
        auto dc = conds.find(link.get<std::string>());
        auto pc = phone_conds.find(link.get<std::string>());
        if (dc == conds.end() || pc == phone_conds.end() || dc->second.at("name") != pc->second.at("name")) {
          faults << table << " " << u << " is linked to a condition not named alike on both sides\n";
        }
      }
    }
    for (const auto& [u, cols] : store.rows["documents"]) {
      const std::string rel = cols.value("file_blob_path", "");
      if (rel.empty()) continue;
      auto f = store.files.find(rel);
      std::vector<std::uint8_t> desk_bytes;
      try {
        desk_bytes = read_file(rel);
      } catch (const std::exception& e) {
        faults << "file " << rel << " unreadable on the desktop: " << e.what() << "\n";
        continue;
      }
      if (f == store.files.end()) {
        faults << "file " << rel << " missing on the phone\n";
      } else if (f->second != desk_bytes) {
        faults << "file " << rel << " differs\n";
      }
    }
    for (const auto& u : made) {
      if (deleted.contains(u)) continue;
      bool here = false;
      for (const auto& [table, list] : desk) here |= list.contains(u);
      if (!here) faults << "lost: " << u << "\n";
    }
    // A name of the passing form is a condition's name only where the
    // desktop's user gave it.
    for (const auto& [u, name] : desktop_names()) {
      if (passing_name_uid(name) && !desktop_typed.contains(name)) faults << "a passing name was kept: " << name << "\n";
    }
    for (const auto& [u, name] : phone_names()) {
      if (passing_name_uid(name) && !desktop_typed.contains(name)) {
        faults << "a passing name was kept on the phone: " << name << "\n";
      }
    }
    for (const auto& f : vault_files()) {
      const std::string name = fs::path(f).filename().string();
      if (name.ends_with(".new") || vault::is_temporary_blob_name(name)) faults << "vault file " << f << "\n";
    }
    return faults.str();
  }

  // An exchange; what went wrong, or nothing.
  std::string exchange(testing::PhoneSaw* saw = nullptr) {
    steps << "  exchange\n";
    const Json r = sync_again(saw, variant.row_by_row ? row_by_row() : testing::PhoneHooks{});
    return r.contains("inserted") ? "" : "exchange failed: " + r.dump() + "\n";
  }
  // An exchange cut right after its first round: it may fail.
  void cut_exchange() {
    steps << "  exchange cut after the first round\n";
    testing::PhoneHooks hooks = row_by_row(true);
    hooks.row_by_row = variant.row_by_row;
    sync_again(nullptr, hooks);
  }
  void restore_backup() {
    steps << "  desktop: restore the backup\n";
    restore();
    // What the desktop made after the backup and never sent is gone for good.
    const auto desk = desktop_versions();
    for (const auto& u : made) {
      if (!desk.contains(u) && !phone_version(u)) deleted.insert(u);
    }
  }

  // One seed: random edits on both sides between exchanges, then two quiet
  // exchanges; what does not hold, or nothing.
  std::string run_seed(int seed) {
    start_afresh();
    rng.seed(static_cast<std::mt19937::result_type>(seed));
    skew = std::chrono::milliseconds(std::uniform_int_distribution<int>(-600000, 600000)(rng));
    desktop_skew = {};
    steps.str("");
    made.clear();
    deleted.clear();
    desktop_typed.clear();
    steps << "phone clock " << skew.count() << " ms off\n";
    std::string faults;
    for (int step = 0; step < 10 && faults.empty(); ++step) {
      if (variant.clock_jumps && chance(25)) {
        desktop_skew = chance(30) ? std::chrono::milliseconds(0)
                                  : std::chrono::milliseconds(std::uniform_int_distribution<int>(-3600000, 3600000)(rng));
        steps << "  desktop clock " << desktop_skew.count() << " ms off\n";
      }
      if (variant.restores && chance(15)) {
        steps << "  desktop: back up\n";
        back_up();
      }
      for (int k = pick(3); k > 0; --k) desktop_step();
      for (int k = pick(3); k > 0; --k) phone_step();
      if (variant.restores && backed_up && chance(15)) restore_backup();
      if (variant.cuts && chance(25)) {
        cut_exchange();
      } else if (chance(40)) {
        faults += exchange();
      }
    }
    for (int quiet = 0; quiet < 2 && faults.empty(); ++quiet) faults += exchange();
    if (faults.empty()) faults += settled_faults();
    if (faults.empty()) {
      testing::PhoneSaw saw;
      steps << "  third exchange\n";
      const Json r = sync_again(&saw, variant.row_by_row ? row_by_row() : testing::PhoneHooks{});
      if (r != Json::parse(R"({"inserted":0,"updated":0,"deleted":0})")) faults += "third exchange: " + r.dump() + "\n";
      if (!saw.rows.empty()) faults += "third exchange sent " + std::to_string(saw.rows.size()) + " rows\n";
      if (!wants_condition_names_only(saw.want, store)) faults += "third exchange wanted rows\n";
    }
    return faults;
  }
};

// Random edits on both sides between exchanges (conditions made, renamed,
// passed round in swaps and cycles, rated and deleted; documents with files,
// journal entries, appointments and deadlines linked to conditions, edited,
// relinked and deleted), with the phone's clock up to ten minutes off either
// way. Every exchange succeeds; after two quiet ones both sides hold the same
// rows with the same links and files, nothing made and never deleted is
// lost, and a third exchange moves nothing. A seed that fails prints its
// steps.
TEST_F(RandomEdits, BothSidesSettleOnTheSameRows) {
  constexpr int kSeeds = 12;  // each seed runs a few exchanges; this keeps the test to seconds
  for (int seed = 1; seed <= kSeeds; ++seed) {
    const std::string faults = run_seed(seed);
    if (!faults.empty()) ADD_FAILURE() << "seed " << seed << ":\n" << faults << "steps:\n" << steps.str();
  }
}

// The same with what a phone and a desktop meet besides: a phone that
// commits each row as it arrives (every other seed), exchanges cut right
// after their first round, restores of an older backup on the desktop, its
// clock jumping up to an hour either way, and users naming conditions like
// the passing names of others. After two quiet exchanges both sides hold the
// same rows, no passing name is a condition's name, and a third exchange
// moves nothing.
//
// The seeds: 1001 to 1008, and those that once found a fault. For a wider
// sweep by hand, LARK_SYNC_SEEDS="first-last" runs that range instead.
TEST_F(RandomEdits, CutsRestoresAndClockJumpsStillSettle) {
  std::vector<int> seeds = {1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008,
                            1144,   // a phone name equal to the passing name of a row the phone holds older
                            1647};  // a passing name on the phone dated like the desktop's restored version
  if (const char* range = std::getenv("LARK_SYNC_SEEDS")) {
    int first = 0;
    int last = 0;
    ASSERT_EQ(std::sscanf(range, "%d-%d", &first, &last), 2) << "LARK_SYNC_SEEDS wants first-last";
    seeds.clear();
    for (int seed = first; seed <= last; ++seed) seeds.push_back(seed);
  }
  for (const int seed : seeds) {
    variant = Variant{seed % 2 == 1, true, true, true, true};  // the phone commits row by row on odd seeds
    const std::string faults = run_seed(seed);
    if (!faults.empty()) {
      ADD_FAILURE() << "seed " << seed << (variant.row_by_row ? " (row by row)" : "") << ":\n"
                    << faults << "steps:\n" << steps.str();
    }
  }
}

// The same, with the phone's user also typing, moving (through another
// name) and making again under the same name any name the phone shows, the
// passing names an exchange cut after its first round leaves included, and
// typing the passing name of any condition. No name of the passing form is a
// condition's name on either side unless the desktop's user gave it, and a
// third exchange moves nothing.
//
// The seeds: 2001 to 2012, and those that once found a fault.
// LARK_SYNC_SEEDS="first-last" runs that range instead.
TEST_F(RandomEdits, ThePhonesUserMovesAnyNameItShows) {
  std::vector<int> seeds;
  for (int seed = 2001; seed <= 2012; ++seed) seeds.push_back(seed);
  if (const char* range = std::getenv("LARK_SYNC_SEEDS")) {
    int first = 0;
    int last = 0;
    ASSERT_EQ(std::sscanf(range, "%d-%d", &first, &last), 2) << "LARK_SYNC_SEEDS wants first-last";
    seeds.clear();
    for (int seed = first; seed <= last; ++seed) seeds.push_back(seed);
  }
  for (const int seed : seeds) {
    variant = Variant{seed % 2 == 1, true, true, true, true, true};  // the phone commits row by row on odd seeds
    const std::string faults = run_seed(seed);
    if (!faults.empty()) {
      ADD_FAILURE() << "seed " << seed << (variant.row_by_row ? " (row by row)" : "") << ":\n"
                    << faults << "steps:\n" << steps.str();
    }
  }
}

}  // namespace
}  // namespace lark::sync
