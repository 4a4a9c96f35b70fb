// The lengths of synced texts: see text_limits.h.
#include "vault/text_limits.h"

#include "core/error.h"

namespace lark::vault {

namespace {
constexpr std::size_t M = MAX_TEXT_BYTES;
}  // namespace

// The array size must match the entry count; a shorter list would leave empty trailing entries.
// Each entry is table, column, the label used in messages, and the byte limit. Every entry uses
// the shared maximum.
const std::array<TextLimit, 37> TEXT_LIMITS = {{
    {"conditions", "name", "Condition name", M},
    {"conditions", "bilateral_limb", "Limb", M},
    {"documents", "title", "Title", M},
    {"documents", "category", "Category", M},
    {"documents", "file_blob_path", "File path", M},
    {"documents", "original_filename", "File name", M},
    {"documents", "mime_type", "File type", M},
    {"documents", "doc_date", "Document date", M},
    {"documents", "added_at", "Date added", M},
    {"documents", "notes", "Notes", M},
    {"documents", "extra_categories", "Categories", M},
    {"tags", "name", "Tag", M},
    {"symptom_entries", "entry_date", "Date", M},
    {"symptom_entries", "created_at", "Created", M},
    {"symptom_entries", "edited_at", "Edited", M},
    {"symptom_entries", "condition", "Condition", M},
    {"symptom_entries", "description", "Description", M},
    {"symptom_entries", "impact", "Impact", M},
    {"appointments", "title", "Title", M},
    {"appointments", "appt_type", "Type", M},
    {"appointments", "location", "Location", M},
    {"appointments", "scheduled_at", "Date and time", M},
    {"appointments", "notes_before", "Notes before", M},
    {"appointments", "notes_after", "Notes after", M},
    {"deadlines", "title", "Title", M},
    {"deadlines", "due_date", "Due date", M},
    {"deadlines", "source", "Source", M},
    {"deadlines", "created_at", "Created", M},
    {"deadlines", "kind", "Kind", M},
    {"record_requests", "what", "What", M},
    {"record_requests", "source", "Source", M},
    {"record_requests", "requested_on", "Requested on", M},
    {"record_requests", "reference", "Reference", M},
    {"record_requests", "status", "Status", M},
    {"record_requests", "received_on", "Received on", M},
    {"record_requests", "notes", "Notes", M},
    {"record_requests", "created_at", "Created", M},
}};

// A linear search that returns the first matching table and column pair. It returns nullptr for a
// pair that is not listed.
const TextLimit* find_text_limit(std::string_view table, std::string_view column) {
  for (const auto& l : TEXT_LIMITS) {
    if (l.table == table && l.column == column) return &l;
  }
  return nullptr;
}

// A pair that is not listed falls back to MAX_TEXT_BYTES.
std::size_t text_limit(std::string_view table, std::string_view column) {
  const TextLimit* l = find_text_limit(table, column);
  return l ? l->max_bytes : MAX_TEXT_BYTES;
}

// A comma goes before each digit that has a multiple of three digits after it. For 1234567 there
// are seven digits, so commas go before the second and fifth digits, giving "1,234,567". A value
// of 999 gets no comma.
std::string group_thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The length is counted in bytes, not characters. An unlisted column is checked against
// MAX_TEXT_BYTES, and its raw column name is used as the label.
void check_text_length(std::string_view table, std::string_view column, std::string_view value) {
  const TextLimit* l = find_text_limit(table, column);
  const std::size_t max = l ? l->max_bytes : MAX_TEXT_BYTES;
  if (value.size() <= max) return;
  const std::string label = l ? std::string(l->label) : std::string(column);
  throw core::app_error(core::ErrorKind::Validation,
                        label + " must be at most " + group_thousands(max) + " bytes long.");
}

void check_text_length(std::string_view table, std::string_view column, const std::string& value) {
  check_text_length(table, column, std::string_view(value));
}

// An absent value always passes.
void check_text_length(std::string_view table, std::string_view column, const std::optional<std::string>& value) {
  if (value) check_text_length(table, column, std::string_view(*value));
}

// A count equal to MAX_TAGS_PER_DOCUMENT is still allowed.
void check_tag_count(std::size_t count) {
  if (count <= MAX_TAGS_PER_DOCUMENT) return;
  throw core::app_error(core::ErrorKind::Validation,
                        "A document can have at most " + group_thousands(MAX_TAGS_PER_DOCUMENT) + " tags.");
}

// `text[end]` is in range because the text is longer than `max_bytes`. If the byte at the cut is
// ASCII or a lead byte, the cut already falls on a character boundary. For "aé" (61 C3 A9) with a
// limit of 2, byte 2 is a continuation byte, so the cut moves back to 1 and the result is "a".
std::string_view fit_text_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the cut character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace lark::vault
