// The longest text each synced column may hold, and the check every command
// that writes one of them runs.
//
// This is the one table of text lengths: the commands refuse a longer value
// with a validation error that names the field and the limit, and phone sync
// refuses a longer value from a phone (sync_rows/tables.h reads the same table),
// so nothing the desktop stores can be a value the next exchange refuses.
// Values the desktop makes itself (a condition renamed by a merge) are cut to
// fit with fit_text_bytes before anything is added to them.
//
// Lengths are bytes of UTF-8 text, as stored.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lark::vault {

// The limit of every free text of the synced records: 1 MiB.
inline constexpr std::size_t MAX_TEXT_BYTES = 1 << 20;

// The most tags one document may carry: the commands that set tags refuse
// more, and phone sync refuses a phone's document with more.
inline constexpr std::size_t MAX_TAGS_PER_DOCUMENT = 1000;

// Refuses more than MAX_TAGS_PER_DOCUMENT tags: kind "validation",
// "A document can have at most 1,000 tags.".
void check_tag_count(std::size_t count);

struct TextLimit {
  std::string_view table;
  std::string_view column;
  std::string_view label;  // how the user knows the field, for the refusal
  std::size_t max_bytes;
};

// Every text column of the synced tables, and the tag names that travel with
// documents.
extern const std::array<TextLimit, 37> TEXT_LIMITS;

// The entry of a column; nullptr when the table lists none.
const TextLimit* find_text_limit(std::string_view table, std::string_view column);

// The limit of a column (MAX_TEXT_BYTES for one the table does not list).
std::size_t text_limit(std::string_view table, std::string_view column);

// Refuses a value longer than its column's limit: kind "validation",
// "<label> must be at most 1,048,576 bytes long.". Nothing to check for none.
void check_text_length(std::string_view table, std::string_view column, std::string_view value);
void check_text_length(std::string_view table, std::string_view column, const std::string& value);
void check_text_length(std::string_view table, std::string_view column, const std::optional<std::string>& value);

// The longest start of `text` of at most `max_bytes` bytes that ends on a
// character boundary (never inside a UTF-8 sequence).
std::string_view fit_text_bytes(std::string_view text, std::size_t max_bytes);

// 1048576 -> "1,048,576".
std::string group_thousands(std::size_t n);

}  // namespace lark::vault
