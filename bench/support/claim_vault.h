// A whole claim file for the benchmarks: a vault made by the real setup (key
// derivation, "vault.db" opened and its page cache sized as at any setup or
// unlock), grown through the dispatcher the way a veteran grows it in the
// first session: 30 conditions, then per document its record, its page text
// and two journal entries.
//
// The number of documents is LARK_BENCH_DOCS (default 5,000). Page text reads
// like scanned medical and service records: a header, sentences naming the
// claimed conditions, a "Page n of M" footer on every page; one document in 40
// is an incomplete copy (its footers state more pages than it has), and the
// rare word kRareTerm is on one document in 500, so a search for it has few
// hits. With `file_kib` > 0 each document is imported from a source file of
// random bytes of that size ("import_document"); otherwise it is a record
// without a file ("create_document"), which keeps the build short.
//
// Building 5,000 documents without files takes about 150 s on a busy machine
// (every command commits on its own, as the page sends them); a benchmark
// program builds one ClaimVault and reuses it for all its rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <openssl/rand.h>

#include "core/json.h"
#include "shell/dispatcher.h"
#include "shell/services.h"
#include "support/temp_dir.h"
#include "vault/session.h"

namespace lark::bench {

// LARK_BENCH_DOCS, or 5,000.
inline int claim_documents() {
  const char* e = std::getenv("LARK_BENCH_DOCS");
  const long n = e ? std::strtol(e, nullptr, 10) : 0;
  return n > 0 ? static_cast<int>(std::min(n, 100000L)) : 5000;
}

inline constexpr const char* kClaimPassword = "correct horse battery staple";
inline constexpr int kClaimConditions = 30;
inline constexpr int kJournalPerDocument = 2;
inline constexpr const char* kRareTerm = "audiogram";

inline const std::vector<std::string>& claim_condition_names() {
  static const std::vector<std::string> names = {
      "Tinnitus", "Hearing loss", "Lumbosacral strain", "Cervical strain", "Left knee strain",
      "Right knee strain", "PTSD", "Major depressive disorder", "Migraine headaches", "Sleep apnea",
      "Hypertension", "Asthma", "Sinusitis", "Allergic rhinitis", "GERD",
      "Irritable bowel syndrome", "Plantar fasciitis", "Flat feet", "Left ankle sprain", "Right shoulder strain",
      "Radiculopathy", "Sciatica", "Scars", "Eczema", "Diabetes mellitus type II",
      "Erectile dysfunction", "Traumatic brain injury", "Carpal tunnel syndrome", "Hip strain", "Degenerative arthritis",
  };
  return names;
}

// One page of a record, about 1,800-2,600 characters.
inline std::string claim_page_text(std::mt19937& rng, int document, int page, int stated_pages, bool rare) {
  static const char* const kWords[] = {
      "patient", "reports", "pain",      "service",  "record",     "hearing",   "exam",     "noted",
      "history", "left",    "right",     "injury",   "claim",      "review",    "treatment", "sleep",
      "back",    "mild",    "chronic",   "therapy",  "summary",    "signed",    "clinic",   "follow-up",
      "range",   "motion",  "flexion",   "degrees",  "denies",     "onset",     "during",   "deployment",
      "duty",    "medication", "daily",  "symptoms", "worsened",   "improved",  "assessment", "plan",
      "referral", "imaging", "normal",   "moderate", "severe",     "episodes",  "weekly",   "provider",
  };
  const auto& conditions = claim_condition_names();
  std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
  std::uniform_int_distribution<std::size_t> cond(0, conditions.size() - 1);
  std::uniform_int_distribution<int> len(1800, 2600);
  std::string s = "DEPARTMENT OF VETERANS AFFAIRS\nProgress Note, document " + std::to_string(document) + "\n";
  const std::size_t target = static_cast<std::size_t>(len(rng));
  int in_sentence = 0;
  while (s.size() < target) {
    if (in_sentence == 0) {
      s += "Patient reports ";
      s += conditions[cond(rng)];
      s += ": ";
    }
    s += kWords[word(rng)];
    if (++in_sentence == 12) {
      s += ".\n";
      in_sentence = 0;
    } else {
      s += ' ';
    }
  }
  if (rare && page == 1) s += "\nAn audiogram was ordered.";
  s += "\n\nPage " + std::to_string(page) + " of " + std::to_string(stated_pages) + "\n";
  return s;
}

class ClaimVault {
 public:
  explicit ClaimVault(int documents = claim_documents(), std::size_t file_kib = 0)
      : documents_(documents) {
    (void)shell::build_registry();  // installs the rates loader and the other seams
    ::setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
    dispatcher_ = std::make_unique<shell::Dispatcher>(shell::build_registry(), services_);
    try {
      vault::setup_vault(services_.state, kClaimPassword, std::nullopt);
      vault_dir_ = *services_.state.session.data_dir;
    } catch (const std::exception& e) {
      failure_ = std::string("setup failed: ") + e.what();
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    fill(file_kib);
    build_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  // Runs a command through the dispatcher; records the first failure.
  shell::Reply call(std::string_view cmd, const core::Json& args = core::Json::object()) {
    auto r = dispatcher_->call(cmd, shell::CallBody::json_text(core::dump_compact(args)));
    if (!r.ok && failure_.empty()) failure_ = std::string(cmd) + " failed: " + r.json;
    return r;
  }
  core::Json value(std::string_view cmd, const core::Json& args = core::Json::object()) {
    auto r = call(cmd, args);
    return r.ok && !r.is_bytes ? core::Json::parse(r.json) : core::Json();
  }

  void lock() { call("lock"); }
  void unlock() { call("unlock", core::Json{{"password", kClaimPassword}}); }

  shell::Dispatcher& dispatcher() { return *dispatcher_; }
  shell::Services& services() { return services_; }
  const std::filesystem::path& vault_dir() const { return vault_dir_; }
  int documents() const { return documents_; }
  double build_seconds() const { return build_seconds_; }
  // Empty while every call so far succeeded.
  const std::string& failure() const { return failure_; }
  // Document ids in the order they were made.
  const std::vector<std::int64_t>& document_ids() const { return ids_; }

 private:
  void fill(std::size_t file_kib) {
    std::mt19937 rng(20260101);
    std::vector<std::int64_t> conditions;
    for (const auto& name : claim_condition_names()) {
      auto c = value("create_condition", core::Json{{"name", name}, {"isServiceConnected", conditions.size() % 3 == 0}});
      if (!failure_.empty()) return;
      conditions.push_back(c["id"].get<std::int64_t>());
    }
    const auto& names = claim_condition_names();
    std::uniform_int_distribution<int> pages_of(1, 9);
    std::uniform_int_distribution<int> month(1, 12), day(1, 28), year(2005, 2025), severity(1, 10);
    testing::TempDir sources;
    std::vector<char> bytes(file_kib * 1024);
    for (int i = 0; i < documents_; ++i) {
      const std::size_t c = static_cast<std::size_t>(i) % conditions.size();
      char date[16];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", year(rng), month(rng), day(rng));
      core::Json doc{{"title", "Record " + std::to_string(i + 1) + " - " + names[c]},
                     {"category", i % 4 == 0 ? "Service Treatment Records" : "VA Medical Records"},
                     {"docDate", date},
                     {"relatedConditionId", conditions[c]}};
      core::Json made;
      if (file_kib > 0) {
        const auto src = sources.path() / ("scan-" + std::to_string(i + 1) + ".pdf");
        RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        std::ofstream(src, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        made = value("import_document", core::Json{{"srcPath", src.string()}, {"new", doc}});
        std::filesystem::remove(src);
      } else {
        made = value("create_document", core::Json{{"new", doc}});
      }
      if (!failure_.empty()) return;
      const std::int64_t id = made["id"].get<std::int64_t>();
      ids_.push_back(id);

      const int pages = pages_of(rng);
      const int stated = i % 40 == 7 ? pages + 3 : pages;  // an incomplete copy now and then
      const bool rare = i % 500 == 250;
      core::Json texts = core::Json::array();
      for (int p = 1; p <= pages; ++p) texts.push_back(claim_page_text(rng, i + 1, p, stated, rare));
      call("set_document_text", core::Json{{"id", id}, {"pages", texts}});
      for (int j = 0; j < kJournalPerDocument; ++j) {
        call("create_symptom_entry",
             core::Json{{"new",
                         {{"entryDate", date},
                          {"condition", names[c]},
                          {"relatedConditionId", conditions[c]},
                          {"severity", severity(rng)},
                          {"description", "Flare-up of " + names[c] + " after a long day; rested and took medication."},
                          {"impact", "Missed part of a work shift."}}}});
      }
      if (!failure_.empty()) return;
    }
  }

  testing::TempDir dir_;
  shell::Services services_;
  std::unique_ptr<shell::Dispatcher> dispatcher_;
  std::filesystem::path vault_dir_;
  int documents_ = 0;
  double build_seconds_ = 0;
  std::string failure_;
  std::vector<std::int64_t> ids_;
};

}  // namespace lark::bench
