// Fixture for the claim record suites: an open vault behind the dispatcher, a
// wall clock the test sets, and a way to add conditions without their commands.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/time.h"
#include "support/test_vault.h"

namespace lark::claims::test {

// 2025-02-20T09:15:00Z
inline constexpr std::int64_t kFeb20 = 1740042900;

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    core::set_wall_clock_for_testing([this] { return now_.load(); });
  }
  void TearDown() override { core::set_wall_clock_for_testing(nullptr); }

  void set_now(std::int64_t unix_seconds) { now_ = unix_seconds; }

  std::int64_t add_condition(const std::string& name) {
    auto st = v.db().prepare("INSERT INTO conditions (name) VALUES (?1)");
    st.bind(1, name);
    st.run();
    return v.db().last_insert_rowid();
  }

  // The reply to a call whose arguments are given as raw JSON text.
  shell::Reply raw_call(std::string_view cmd, std::string json_text) {
    return v.dispatcher->call(cmd, shell::CallBody::json_text(std::move(json_text)));
  }

  static std::vector<std::int64_t> ids(const core::Json& list) {
    std::vector<std::int64_t> out;
    for (const auto& item : list) out.push_back(item["id"].get<std::int64_t>());
    return out;
  }
  static core::Json validation(const std::string& message) {
    return {{"kind", "validation"}, {"message", message}};
  }

  std::int64_t count_rows(const std::string& table) {
    auto st = v.db().prepare("SELECT count(*) FROM " + table);
    st.step();
    return st.i64(0);
  }

  testing::OpenVault v;

 private:
  std::atomic<std::int64_t> now_{kFeb20};
};

}  // namespace lark::claims::test
