// Calendar export: the text helpers, the folding rule, and the exported file
// compared byte for byte with golden files and read back by a real iCalendar
// parser (Debian's python3-icalendar).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "claims/ics.h"
#include "core/time.h"
#include "support/file_ops.h"
#include "support/test_vault.h"

namespace lark::claims {
namespace {

using core::Json;

// CTest gives the source folder; __FILE__ may be relative to the build folder
// (ccache rewrites paths), so it is only the fallback for a hand-run binary.
const std::filesystem::path kGolden = [] {
  // Uses the folder named by LARK_SOURCE_DIR when that variable is set.
  const char* root = std::getenv("LARK_SOURCE_DIR");
  return (root ? std::filesystem::path(root) / "tests/claims" : std::filesystem::path(__FILE__).parent_path()) /
         "golden";
}();

std::string read_file(const std::filesystem::path& p) {
  // Binary mode keeps CR LF unchanged. A file that cannot be opened reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Splits at CR LF; the text must end with CR LF.
std::vector<std::string> physical_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A lone LF is not a line break here and stays inside the line.
    std::size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      // Trailing bytes without CR LF are reported and left out of the result.
      ADD_FAILURE() << "text does not end with CR LF";
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte sets the sequence length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3
    // and 11110xxx gives 4. A continuation byte or any other pattern in lead position gives 0.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence cut off by the end of the string fails too.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

TEST(IcsText, FormatUtcReadsIsoTimesAndConvertsOffsets) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2025-03-01T14:30:00.000Z", "20250301T143000Z"},
      {"2025-03-01T14:30:00Z", "20250301T143000Z"},
      {"2025-03-01T14:30Z", "20250301T143000Z"},
      {"2025-03-01T14:30:59.123456Z", "20250301T143059Z"},
      {"2025-07-04", "20250704T000000Z"},                    // a date alone: midnight
      {"2025-03-01T14:30:00", "20250301T143000Z"},           // no zone: taken to be UTC
      {"2025-03-01T14:30:00+09:30", "20250301T050000Z"},     // converted, not dropped
      {"2025-03-01T04:00:00+09:30", "20250228T183000Z"},     // across the day
      {"2024-12-31T20:00:00-05:00", "20250101T010000Z"},     // across the year
      {"2024-02-29T23:30:00-0100", "20240301T003000Z"},      // leap day, offset without colon
      {"2025-03-01T14:30:00+02", "20250301T123000Z"},
      {"", std::nullopt},
      {"T", std::nullopt},
      {"next Tuesday", std::nullopt},
      {"2025-3-1T1:2", std::nullopt},
      {"2025-02-29T10:00:00Z", std::nullopt},                // not a leap year
      {"2025-13-01", std::nullopt},
      {"2025-03-01T24:00:00Z", std::nullopt},
      {"2025-03-01T14:60:00Z", std::nullopt},
      {"2025-03-01T14:30:00+24:00", std::nullopt},
      {"2025-03-01T14:30:00Zjunk", std::nullopt},
      {"2025-03-01 14:30:00", std::nullopt},
      {"2025-03-01T14:30:00.Z", std::nullopt},
      {"0000-01-01T00:30:00+01:00", std::nullopt},           // before year 0 once converted
  };
  // nullopt means the text cannot be exported as a time.
  for (const auto& [in, want] : cases) EXPECT_EQ(format_ics_utc(in), want) << in;
}

TEST(IcsText, EscapeText) {
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},
      {"a,b", "a\\,b"},
      {"a;b", "a\\;b"},
      {"a\\b", "a\\\\b"},
      {"line\nnext", "line\\nnext"},
      {"cr\r\nlf", "cr\\nlf"},
      {"\r", ""},
      {"colon: quote\" tab\t", "colon: quote\" tab\t"},
      {"\\n", "\\\\n"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(escape_ics_text(in), want) << in;
  // Control characters other than tab are dropped; so is NUL.
  EXPECT_EQ(escape_ics_text(std::string("a\0b\x01" "c\x08\x0b\x0c\x1b\x1f\x7f\td\xC2\x85", 15)), "abc\td\xC2\x85");
}

TEST(IcsText, FoldsAt75BytesWithoutSplittingCharacters) {
  const std::string a70(70, 'a');
  struct Case {
    std::string value;                   // after "X:" (2 bytes)
    std::vector<std::size_t> lengths;    // physical line lengths, continuation space included
  };
  // Each value follows "X:", so the first line has room for 73 value bytes. A continuation line is
  // one space plus at most 74 bytes. A fold moves a whole UTF-8 character down rather than
  // splitting it.
  const Case cases[] = {
      {std::string(73, 'a'), {75}},
      {std::string(74, 'a'), {75, 2}},
      {a70 + "aa\xC3\xA9", {74, 3}},                      // é would straddle byte 75
      {a70 + "a\xC3\xA9", {75}},                          // é ends exactly at byte 75
      {a70 + "aa\xE2\x82\xAC", {74, 4}},                  // € at bytes 75-77
      {a70 + "a\xE2\x82\xAC", {73, 4}},                   // € at bytes 74-76
      {a70 + "aa\xF0\x9F\x98\x80", {74, 5}},              // 4-byte character
      {std::string(73 + 73, 'a'), {75, 74}},              // a full continuation line
      {std::string(73 + 74, 'a'), {75, 74, 2}},
      {std::string(73 + 72, 'a') + "\xC3\xA9", {75, 73, 3}},  // limit is 74 after the first fold
      {a70 + "aa\xFF" "bc", {75, 3}},                     // a stray byte counts alone
  };
  for (const auto& c : cases) {
    std::string buf;
    // write_ics_line appends the property line, folded and ending in CR LF, to `buf`.
    write_ics_line(buf, "X", c.value);
    auto lines = physical_lines(buf);
    std::vector<std::size_t> lengths;
    std::string unfolded;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      lengths.push_back(lines[i].size());
      if (i > 0) {
        // Each continuation must start with exactly one space. Dropping it and joining the pieces
        // must give back "X:" and the value.
        ASSERT_EQ(lines[i].substr(0, 1), " ");
        unfolded += lines[i].substr(1);
      } else {
        unfolded += lines[i];
      }
      // The stray-byte case is not valid UTF-8 to begin with, so the per-line check is skipped for
      // it.
      if (c.value.find('\xFF') == std::string::npos) {
        EXPECT_TRUE(valid_utf8(lines[i])) << "line " << i;
      }
    }
    EXPECT_EQ(lengths, c.lengths) << c.value;
    EXPECT_EQ(unfolded, "X:" + c.value);
  }
}

TEST(IcsText, OptionalLinesNeedANonEmptyValue) {
  Appointment a;
  a.id = 42;
  a.title = "Exam";
  a.scheduled_at = "2025-03-01T14:30:00.000Z";
  a.location = "";
  a.appt_type = "  ";
  a.notes_before = std::nullopt;
  a.notes_after = "not exported";
  a.related_condition_id = 3;
  // The UID comes from the id with an empty sync uid, and the export time is given directly.
  std::string text = build_appointment_ics(a, appointment_ics_uid(a.id, ""), "2025-02-20T09:15:00Z");
  // An empty location writes no LOCATION line, while a type of two spaces is not empty and is
  // written as CATEGORIES. Notes after the visit are never exported.
  EXPECT_EQ(text.find("LOCATION"), std::string::npos);
  EXPECT_NE(text.find("\r\nCATEGORIES:  \r\n"), std::string::npos);
  EXPECT_EQ(text.find("DESCRIPTION"), std::string::npos);
  EXPECT_EQ(text.find("not exported"), std::string::npos);
  EXPECT_NE(text.find("\r\nUID:tamrick-appt-42@larkspindle.local\r\n"), std::string::npos);
}

TEST(IcsText, UidKeepsOnlyThePlainCharactersOfTheSyncUid) {
  // Only plain characters of the sync uid are kept, so CR, LF, colon, semicolon, comma and
  // backslash are removed. If nothing is left, the hyphen and suffix are omitted as well.
  EXPECT_EQ(appointment_ics_uid(7, "0f3a9c"), "tamrick-appt-7-0f3a9c@larkspindle.local");
  EXPECT_EQ(appointment_ics_uid(7, ""), "tamrick-appt-7@larkspindle.local");
  EXPECT_EQ(appointment_ics_uid(7, "ab\r\nX-EVIL:1;c,d\\e"), "tamrick-appt-7-abX-EVIL1cde@larkspindle.local");
  EXPECT_EQ(appointment_ics_uid(7, ":;\n"), "tamrick-appt-7@larkspindle.local");
}

// ---- the command ----

std::string python_with_icalendar() {
  // Tries the absolute path first, then whatever python3 PATH finds, and returns the first that
  // can import icalendar. An empty result means tests skip the parsing step.
  for (const char* py : {"/usr/bin/python3", "python3"}) {
    std::string cmd = std::string(py) + " -c 'import icalendar' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return py;
  }
  return {};
}

// Reads the file with python3-icalendar and prints, as one JSON object, the first event's fields,
// the event count and any parse errors the calendar or event collected.
constexpr const char* kReadBack = R"PY(
import sys, json, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
events = list(cal.walk('VEVENT'))
ev = events[0]
def text(k):
    v = ev.get(k)
    return None if v is None else str(v)
cats = ev.get('CATEGORIES')
print(json.dumps({
    "events": len(events),
    "errors": [str(e) for e in cal.errors + ev.errors],
    "version": str(cal.get('VERSION')),
    "prodid": str(cal.get('PRODID')),
    "uid": text('UID'),
    "dtstamp": ev.decoded('DTSTAMP').isoformat(),
    "dtstart": ev.decoded('DTSTART').isoformat(),
    "seconds": ev.decoded('DURATION').total_seconds(),
    "summary": text('SUMMARY'),
    "location": text('LOCATION'),
    "categories": None if cats is None else ",".join(str(c) for c in cats.cats),
    "description": text('DESCRIPTION'),
}))
)PY";

class IcsExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed clock makes DTSTAMP the same on every run, so files can match the golden ones byte
    // for byte.
    core::set_wall_clock_for_testing([] { return std::int64_t{1740042900}; });  // 2025-02-20T09:15:00Z
  }
  void TearDown() override { core::set_wall_clock_for_testing(nullptr); }

  // Stores a fixed sync uid, so the exported UID is known in advance.
  void set_sync_uid(std::int64_t id, const std::string& uid) {
    // Writes the sync uid directly into the appointments row.
    auto st = v.session().db().prepare("UPDATE appointments SET sync_uid = ?1 WHERE id = ?2");
    st.bind(1, uid);
    st.bind(2, id);
    st.step();
  }

  std::string export_text(std::int64_t id) {
    // Every export in a test reuses the same path, overwriting the last one.
    auto out = out_dir / "export.ics";
    v.ok("export_appointment_ics", {{"id", id}, {"destPath", out.string()}});
    return read_file(out);
  }

  std::int64_t create(const Json& fields) {
    Json in = {{"title", "Exam"}, {"scheduledAt", "2025-03-01T14:30:00.000Z"}};
    // Inside the loop `v` is the field value; after the loop, `v` is the vault member again. Given
    // fields replace the default title and time.
    for (const auto& [k, v] : fields.items()) in[k] = v;
    return v.ok("create_appointment", {{"new", in}})["id"].get<std::int64_t>();
  }

  // Parses the file with python3-icalendar and returns what it read.
  Json read_back(const std::filesystem::path& file) {
    std::string py = python_with_icalendar();
    auto script = out_dir / "read_back.py";
    // The script is rewritten into the temporary folder on each call.
    std::ofstream(script) << kReadBack;
    // Paths are single-quoted for the shell, and stderr is merged so a parser error shows in the
    // failure output.
    std::string cmd = py + " '" + script.string() + "' '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      std::size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      EXPECT_EQ(::pclose(p), 0) << out;
    }
    // Parsing without exceptions gives a discarded value when the output is not JSON, and the
    // EXPECT prints the output.
    auto parsed = Json::parse(out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << out;
    return parsed;
  }

  testing::OpenVault v;
  testing::TempDir out_dir;  // exports go outside the vault folder
};

// The notes mix commas, semicolons, a backslash, a line feed and characters of several UTF-8
// lengths, so escaping and folding both come into play.
const char* kNotes =
    "Bring the DD-214, the knee X-rays and both buddy letters; ask whether the flare-ups count. "
    "Notes in French: « naïve » café, déjà vu — ça va. Prices: 5€ 10€ 20€ 50€. Medals: 🎖🎖🎖🎖 and one more 🎖. "
    "Path C:\\records\\va\nSecond line of notes.";

TEST_F(IcsExport, WritesGoldenFilesThatAParserReadsBack) {
  // The two summary cases differ by one trailing byte, which moves where the SUMMARY line folds.
  const std::string summary75 = "Prüfung — Ärztin Müller, Raum 3" + std::string(30, 'x');
  struct Case {
    const char* golden;
    Json fields;
    Json expect;  // the parser's reading of the optional texts
  };
  // The title carries a comma, semicolon, backslash, LF and CR. The parser reads the CR as
  // dropped. The minimal case trims the title's spaces, uses a date alone, and omits empty or
  // unexported fields.
  const Case cases[] = {
      {"escapes.ics",
       {{"title", "Hearing, Board; room \\ 2\nbring\r file"},
        {"location", "VA Medical Center, Building 5; Room 2"},
        {"apptType", "C&P exam"},
        {"notesBefore", kNotes},
        {"notesAfter", "not exported"}},
       {{"summary", "Hearing, Board; room \\ 2\nbring file"},
        {"location", "VA Medical Center, Building 5; Room 2"},
        {"categories", "C&P exam"},
        {"description", kNotes},
        {"dtstart", "2025-03-01T14:30:00+00:00"}}},
      {"minimal.ics",
       {{"title", "  Hearing "}, {"scheduledAt", "2025-07-04"}, {"location", ""}, {"notesAfter", "went fine"}},
       {{"summary", "Hearing"}, {"location", nullptr}, {"categories", nullptr}, {"description", nullptr},
        {"dtstart", "2025-07-04T00:00:00+00:00"}}},
      {"summary-75.ics", {{"title", summary75}}, {{"summary", summary75}}},
      {"summary-76.ics", {{"title", summary75 + "Z"}}, {{"summary", summary75 + "Z"}}},
  };
  const bool have_parser = !python_with_icalendar().empty();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    auto id = create(c.fields);
    // Each case deletes its appointment at the end, so the next one gets id 1 again, matching the
    // UID in every golden file.
    ASSERT_EQ(id, 1);  // the table is empty again after each case
    // A fixed sync uid makes the UID in the file known in advance.
    set_sync_uid(id, "5f0c2a9e4b7d41c3a8e6f1d2b3c4a5e6");
    auto out = out_dir / "export.ics";
    v.ok("export_appointment_ics", {{"id", id}, {"destPath", out.string()}});
    std::string written = read_file(out);
    EXPECT_EQ(written, read_file(kGolden / c.golden));
    // Every physical line must be at most 75 bytes and valid UTF-8.
    for (const auto& line : physical_lines(written)) {
      EXPECT_LE(line.size(), 75u);
      EXPECT_TRUE(valid_utf8(line)) << line;
    }
    if (have_parser) {
      Json parsed = read_back(out);
      EXPECT_EQ(parsed["events"], 1);
      EXPECT_EQ(parsed["errors"], Json::array());
      EXPECT_EQ(parsed["version"], "2.0");
      EXPECT_EQ(parsed["prodid"], "-//Larkspindle//Appointments//EN");
      EXPECT_EQ(parsed["uid"], "tamrick-appt-1-5f0c2a9e4b7d41c3a8e6f1d2b3c4a5e6@larkspindle.local");
      EXPECT_EQ(parsed["dtstamp"], "2025-02-20T09:15:00+00:00");
      EXPECT_EQ(parsed["seconds"], 3600.0);
      for (const auto& [k, want] : c.expect.items()) EXPECT_EQ(parsed[k], want) << k;
    }
    v.ok("delete_appointment", {{"id", id}});
  }
  // The skip comes after all the file comparisons have already run.
  if (!have_parser) GTEST_SKIP() << "python3-icalendar is not installed: files compared, not parsed";
}

TEST_F(IcsExport, DtstartComesFromTheStoredTime) {
  auto id = create({{"scheduledAt", "2025-03-01T14:30:00.000Z"}});
  auto out = out_dir / "exam";  // used as given: no extension added
  v.ok("export_appointment_ics", {{"id", id}, {"destPath", out.string()}});
  EXPECT_NE(read_file(out).find("\r\nDTSTART:20250301T143000Z\r\n"), std::string::npos);
  // The path is used as given, with no ".ics" appended.
  EXPECT_FALSE(std::filesystem::exists(out_dir / "exam.ics"));
}

// The same id after a delete, or in another vault, names another event.
TEST_F(IcsExport, ARecreatedAppointmentGetsADifferentUid) {
  auto uid_of = [](const std::string& text) {
    // The UID text runs from after "\r\nUID:", 6 characters, to the next CR LF. Searching from at
    // + 2 skips the CR LF that precedes UID.
    const auto at = text.find("\r\nUID:");
    return text.substr(at + 6, text.find("\r\n", at + 2) - at - 6);
  };
  auto first = create({});
  const std::string before = uid_of(export_text(first));
  v.ok("delete_appointment", {{"id", first}});
  auto second = create({});
  ASSERT_EQ(second, first);  // SQLite hands out the same id again
  const std::string after = uid_of(export_text(second));
  EXPECT_NE(before, after);
  for (const auto& uid : {before, after}) {
    EXPECT_EQ(uid.rfind("tamrick-appt-" + std::to_string(first) + "-", 0), 0u) << uid;
    EXPECT_TRUE(uid.ends_with("@larkspindle.local")) << uid;
    EXPECT_EQ(uid.size(), std::string("tamrick-appt-1-@larkspindle.local").size() + 32) << uid;
  }
}

TEST_F(IcsExport, TimesAreConvertedToUtcOrRefused) {
  auto id = create({{"scheduledAt", "2025-03-01T14:30:00+09:30"}});
  EXPECT_NE(export_text(id).find("\r\nDTSTART:20250301T050000Z\r\n"), std::string::npos);
  // Covers text that is not a time, an empty string, the 30th of February and a time with no date.
  for (const char* bad : {"next Tuesday", "", "2025-02-30T10:00:00Z", "14:30"}) {
    // The update stores these texts as given; only the export refuses them, and it writes no file.
    v.ok("update_appointment", {{"id", id}, {"patch", {{"scheduledAt", bad}}}});
    auto out = out_dir / "bad.ics";
    auto e = v.err("export_appointment_ics", {{"id", id}, {"destPath", out.string()}});
    EXPECT_EQ(e["kind"], "validation") << bad;
    EXPECT_EQ(e["message"],
              "The appointment's time isn't a valid date and time, so it can't be exported. "
              "Set its time again and export it once more.")
        << bad;
    EXPECT_FALSE(std::filesystem::exists(out)) << bad;
  }
}

TEST_F(IcsExport, ControlCharactersAreDropped) {
  // Lengths are given explicitly because of the embedded NULs. The ESC byte is removed but the
  // "[31m" after it stays, as the expected summary shows.
  const std::string title = std::string("Exam\0 cut\x01\x1b[31m red\x7f\tend", 24);
  auto id = create({{"title", title}, {"location", std::string("Room\x0b 5\x0c", 8)},
                    {"notesBefore", std::string("Bring\x00 \x02" "files\nand\x1f ID", 21)}});
  auto out = out_dir / "controls.ics";
  v.ok("export_appointment_ics", {{"id", id}, {"destPath", out.string()}});
  const std::string text = read_file(out);
  for (unsigned char c : text) {
    // Every byte of the file must be printable, CR, LF or tab, and never DEL. Bytes at or above
    // 0x80 pass the first test.
    EXPECT_TRUE(c >= 0x20 || c == '\r' || c == '\n' || c == '\t') << static_cast<int>(c);
    EXPECT_NE(c, 0x7F);
  }
  if (python_with_icalendar().empty()) GTEST_SKIP() << "python3-icalendar is not installed";
  Json parsed = read_back(out);
  EXPECT_EQ(parsed["errors"], Json::array());
  EXPECT_EQ(parsed["summary"], "Exam cut[31m red\tend");
  EXPECT_EQ(parsed["location"], "Room 5");
  EXPECT_EQ(parsed["description"], "Bring files\nand ID");
}

TEST_F(IcsExport, ReplacesAnExistingFile) {
  auto id = create({});
  auto out = out_dir / "old.ics";
  // The old content is longer than an export and all '#', so any leftover tail of it would be
  // found.
  std::ofstream(out) << std::string(5000, '#');
  v.ok("export_appointment_ics", {{"id", id}, {"destPath", out.string()}});
  std::string text = read_file(out);
  EXPECT_EQ(text.rfind("BEGIN:VCALENDAR\r\n", 0), 0u);
  EXPECT_EQ(text.find('#'), std::string::npos);
}

// The file is written under a temporary name beside it, synced and renamed
// over the old one; a step that fails leaves the old file whole and no
// temporary file behind.
TEST_F(IcsExport, ReplacesThroughATemporaryFileAndAFailedStepKeepsTheOldOne) {
  auto id = create({});
  const auto out = out_dir / "steps.ics";
  {
    // RecordingFileOps records the file calls the export makes. durable_replace checks that they
    // replace `out` through a temporary file and puts the reason in `why` when they do not.
    testing::RecordingFileOps ops;
    v.ok("export_appointment_ics", {{"id", id}, {"destPath", out.string()}});
    std::string why;
    EXPECT_GE(testing::durable_replace(ops.ops(), out, why), 0) << why;
  }
  // Each step is failed with EIO in turn, after the file is reset to "old".
  for (const char* step : {"write", "fsync", "rename"}) {
    SCOPED_TRACE(step);
    std::ofstream(out, std::ios::trunc) << "old";
    testing::RecordingFileOps ops;
    ops.fail(step, EIO);
    auto e = v.err("export_appointment_ics", {{"id", id}, {"destPath", out.string()}});
    // The message carries the system text for the error and its number.
    EXPECT_EQ(e["message"], "Couldn't write .ics file: Input/output error (os error 5)");
    EXPECT_EQ(read_file(out), "old");
    // No ".tmp" file may be left in the folder after a failed step.
    for (const auto& f : std::filesystem::directory_iterator(out_dir.path())) {
      EXPECT_FALSE(f.path().filename().string().ends_with(".tmp")) << f.path();
    }
  }
}

TEST_F(IcsExport, MissingFolderGivesTheSystemMessage) {
  auto id = create({});
  auto e = v.err("export_appointment_ics", {{"id", id}, {"destPath", (out_dir / "nope" / "a.ics").string()}});
  // A missing folder gives kind "io" with the system's message for errno 2.
  EXPECT_EQ(e["kind"], "io");
  EXPECT_EQ(e["message"], "Couldn't write .ics file: No such file or directory (os error 2)");
}

TEST_F(IcsExport, PathWithNulIsRefusedNotCutShort) {
  auto id = create({});
  const std::string cut = (out_dir / "a.ics").string();
  // The NUL is refused instead of shortening the path to "a.ics".
  auto e = v.err("export_appointment_ics", {{"id", id}, {"destPath", cut + std::string(1, '\0') + "x"}});
  EXPECT_EQ(e["kind"], "io");
  EXPECT_EQ(e["message"], "Couldn't write .ics file: file name contained an unexpected NUL byte");
  EXPECT_FALSE(std::filesystem::exists(cut));
}

TEST_F(IcsExport, UnknownAppointmentAndLockedVault) {
  auto out = out_dir / "a.ics";
  auto e = v.err("export_appointment_ics", {{"id", 99}, {"destPath", out.string()}});
  EXPECT_EQ(e, Json({{"kind", "validation"}, {"message", "Appointment not found."}}));
  EXPECT_FALSE(std::filesystem::exists(out));

  v.session().conn.reset();
  // No appointment was created in this test, so getting "locked" rather than "not found" shows the
  // lock check runs first.
  e = v.err("export_appointment_ics", {{"id", 1}, {"destPath", out.string()}});
  EXPECT_EQ(e, Json({{"kind", "locked"}, {"message", "The vault is locked."}}));
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace lark::claims
