// The fixture of the whole-run sync suites: an open vault with the sync
// commands, the test phone paired over loopback, and one call for a whole
// exchange; rows as a phone writes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "core/hex.h"
#include "platform/fake/fake_events.h"
#include "support/app_env.h"
#include "support/test_phone.h"
#include "support/test_phone_exchange.h"
#include "support/test_vault.h"
#include "sync/fixtures.h"
#include "encrypted_files/blob.h"
#include "vault/session.h"

namespace lark::sync {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using testing::PhoneStore;
using testing::uid;
using testing::vault_dump;

// Phone times: before any time the desktop's triggers write today.
inline std::string at(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "2026-01-01T00:%02d:%02d.000Z", n / 60, n % 60);
  return buf;
}

inline std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
inline std::vector<std::uint8_t> pattern(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return out;
}

inline Json condition(int n, const std::string& name, const std::string& ts) {
  return Json{{"sync_uid", uid(n)}, {"updated_at", ts}, {"name", name}, {"is_service_connected", true},
              {"va_rating", 30}, {"bilateral_limb", nullptr}};
}
inline Json document(int n, const std::string& ts, const std::string& rel, std::size_t size, Json tags = Json::array()) {
  return Json{{"sync_uid", uid(n)}, {"updated_at", ts}, {"title", "Letter " + std::to_string(n)},
              {"category", "medical"}, {"file_blob_path", rel}, {"file_size", size}, {"added_at", "2026-01-01"},
              {"is_favorite", 0}, {"__fk__related_condition_id", nullptr}, {"__tags__", tags}};
}
inline Json appointment(int n, const std::string& ts, Json parent) {
  return Json{{"sync_uid", uid(n)}, {"updated_at", ts}, {"title", "Exam"}, {"scheduled_at", "2026-02-01T09:00"},
              {"__fk__related_condition_id", parent}};
}

class SyncRun : public ::testing::Test {
 protected:
  SyncRun() {
    v.services.platform.events = events;
    v.services.sync.options.session_timeout = 30s;  // a bound for a test gone wrong, never reached on a busy machine
  }

  // Starts a pairing and pairs the test phone with it.
  void pair() {
    const Json info = v.ok("sync_phone_start");
    std::string pk;
    {
      std::lock_guard lock(v.services.sync.keypair_mu);
      pk = core::hex_encode(v.services.sync.static_keypair->public_key);
    }
    const auto before = events->events().size();
    phone.pair(testing::ScannedPayload{1, info["host"], info["port"].get<std::uint16_t>(), pk});
    ASSERT_TRUE(events->wait_for_count(before + 1, 30s));
    port = info["port"].get<std::uint16_t>();
  }

  // "sync_phone_confirm" on the dispatcher's command worker; the answer comes later.
  std::future<shell::Reply> confirm_async() { return dispatch("sync_phone_confirm"); }
  // Waits until `state` holds; the bound only ends a hang.
  static bool eventually(const std::function<bool()>& state) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      if (state()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);  // polling, not a pause
    }
  }
  // Waits until a confirm's exchange is running (and so can be ended at once).
  bool exchange_running() {
    return eventually([&] {
      std::lock_guard g(v.services.sync.run_mu);
      return v.services.sync.running != nullptr;
    });
  }
  std::future<shell::Reply> dispatch(std::string_view name) {
    auto p = std::make_shared<std::promise<shell::Reply>>();
    auto f = p->get_future();
    v.dispatcher->dispatch(name, shell::CallBody::json_text("{}"), [p](shell::Reply r) { p->set_value(std::move(r)); });
    return f;
  }

  // One whole sync with the phone's store; returns the confirm's answer.
  Json sync(testing::PhoneSaw* saw = nullptr, const testing::PhoneHooks& hooks = {}) {
    pair();
    auto answer = confirm_async();
    testing::PhoneSaw got;
    std::string phone_failure;
    try {
      got = testing::run_phone_exchange(phone.channel(), store, hooks);
    } catch (const std::exception& e) {
      phone_failure = e.what();
    }
    auto r = answer.get();
    if (saw) *saw = std::move(got);
    if (!r.ok) return Json{{"error", Json::parse(r.json)}, {"phone", phone_failure}};
    EXPECT_EQ(phone_failure, "");
    return Json::parse(r.json);
  }

  std::string desktop_file(const std::string& bytes) {
    return vault::write_blob_file(v.dir.path(), v.session().key.span(), bytes_of(bytes));
  }
  // A file of the vault, decrypted.
  core::Bytes read_file(const std::string& rel) {
    core::Bytes out;
    auto reader = vault::BlobReader::open_file(v.dir.path() / rel);
    reader.decrypt(v.session().key.span(), [&](std::span<const std::uint8_t> p) { out.insert(out.end(), p.begin(), p.end()); });
    return out;
  }
  std::int64_t count(const std::string& sql) {
    auto st = v.db().prepare(sql);
    st.step();
    return st.i64(0);
  }
  std::string text(const std::string& sql) {
    auto st = v.db().prepare(sql);
    return st.step() && !st.is_null(0) ? st.text(0) : "∅";
  }
  // Files and folders in the vault folder other than the database's own.
  std::set<std::string> vault_files() {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(v.dir.path())) {
      const std::string rel = fs::relative(e.path(), v.dir.path()).string();
      if (!rel.starts_with("vault.db")) out.insert(e.is_directory() ? rel + "/" : rel);
    }
    return out;
  }

  // A whole sync with a phone paired afresh.
  Json sync_again(testing::PhoneSaw* saw = nullptr, const testing::PhoneHooks& hooks = {}) {
    phone = testing::TestPhone{30s};
    return sync(saw, hooks);
  }

  // The desktop's clock as the triggers write it.
  std::string desktop_now() { return text("SELECT strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"); }
  // Waits until the desktop's clock has moved on from `since`, so the next
  // change here is dated later.
  void tick(const std::string& since) {
    while (desktop_now() <= since) {
    }
  }
  void tick() { tick(desktop_now()); }

  // The phone's clock: this machine's moved by `skew`, never the same
  // thousandth twice.
  std::string phone_now(std::chrono::milliseconds skew) {
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch() + skew)
                        .count();
    phone_clock_ = std::max(ms, phone_clock_ + 1);
    const std::time_t secs = static_cast<std::time_t>(phone_clock_ / 1000);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(phone_clock_ % 1000));
    return buf;
  }

  testing::OpenVault v;
  std::shared_ptr<platform::RecordingEventSink> events = std::make_shared<platform::RecordingEventSink>();
  testing::TestPhone phone{30s};
  PhoneStore store;
  std::uint16_t port = 0;
  long long phone_clock_ = 0;
};

// A SyncRun for rows of several MiB, which take a while in a sanitizer build
// on a busy machine: both ends wait longer for the next message than the
// other suites do.
class SlowSyncRun : public SyncRun {
 protected:
  SlowSyncRun() {
    v.services.sync.options.session_timeout = 120s;
    phone = testing::TestPhone{120s};
  }
  // A whole sync with a phone paired afresh, with the same longer waits.
  Json sync_again_slow() {
    phone = testing::TestPhone{120s};
    return sync();
  }
};

// A run's clock that moves only when the test moves it (a minute further on
// at once, instead of after a minute): what the machine's own pace adds (a
// sanitizer build on a busy machine) never counts.
class MovedClock {
 public:
  mobile::FrameNow now() const {
    return [start = start_, lead = lead_] { return start + std::chrono::nanoseconds(lead->load()); };
  }
  void advance(std::chrono::nanoseconds d) { lead_->fetch_add(d.count()); }

 private:
  mobile::FrameClock::time_point start_ = mobile::FrameClock::now();
  std::shared_ptr<std::atomic<std::int64_t>> lead_ = std::make_shared<std::atomic<std::int64_t>>(0);
};

// Whether the desktop's want list of a settled pair is what it should be:
// the phone's conditions, whose names alone it checks (one may still hold its
// passing name), and nothing else.
inline bool wants_condition_names_only(const mobile::Want& want, PhoneStore& store) {
  std::set<std::string> phone;
  for (const auto& [u, cols] : store.rows["conditions"]) phone.insert(u);
  std::set<std::string> asked;
  for (const auto& [table, uids] : want.tables) {
    if (table != "conditions") return false;
    asked.insert(uids.begin(), uids.end());
  }
  return asked == phone;
}

inline Json journal_entry(int n, const std::string& ts, const std::string& condition_name, const std::string& parent) {
  return Json{{"sync_uid", uid(n)}, {"updated_at", ts}, {"entry_date", "2026-01-05"}, {"created_at", "2026-01-05"},
              {"condition", condition_name}, {"severity", 5}, {"description", "Ringing"},
              {"__fk__related_condition_id", parent}};
}

}  // namespace lark::sync
