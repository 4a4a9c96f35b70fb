// Reading the update manifest.
#include "update/manifest.h"

#include <sys/utsname.h>

#include <exception>

#include "update/error.h"

namespace lark::update {

namespace {

// Every manifest problem becomes UpdateError(Manifest).
[[noreturn]] void bad(const std::string& what) { throw UpdateError(UpdateFailure::Manifest, what); }

// A missing key and a JSON null both count as absent: required keys throw, optional ones yield "".
// Any other non-text value throws, e.g. "version": 91.
std::string text_field(const core::Json& obj, const char* key, bool required) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) {
    if (required) bad(std::string("The update manifest has no \"") + key + "\".");
    return {};
  }
  if (!it->is_string()) bad(std::string("The update manifest's \"") + key + "\" is not a text.");
  return it->get<std::string>();
}

}  // namespace

std::string current_target() {
  utsname u{};
  // A failing uname gives "linux-unknown", which matches no platform entry and so leads to the
  // "offers nothing" error.
  std::string machine = ::uname(&u) == 0 ? u.machine : "unknown";
  return "linux-" + machine;
}

Release parse_manifest(std::string_view text, std::string_view target) {
  core::Json doc;
  try {
    // Parser errors are rewrapped so callers only ever see Manifest failures.
    doc = core::parse_strict(text);
  } catch (const std::exception& e) {
    bad(std::string("The update manifest is not valid JSON: ") + e.what() + ".");
  }
  if (!doc.is_object()) bad("The update manifest is not a JSON object.");
  Release r;
  r.version = text_field(doc, "version", true);
  auto parsed = parse_version(r.version);
  if (!parsed) bad("The update manifest's version \"" + r.version + "\" is not a semantic version.");
  r.parsed = std::move(*parsed);
  r.notes = text_field(doc, "notes", false);
  r.pub_date = text_field(doc, "pub_date", false);
  const auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) bad("The update manifest has no \"platforms\".");
  // Exact key lookup such as "linux-aarch64"; entries for other targets are never inspected.
  const auto entry = platforms->find(std::string(target));
  if (entry == platforms->end() || !entry->is_object())
    bad("The update manifest offers nothing for " + std::string(target) + ".");
  r.url = text_field(*entry, "url", true);
  r.signature = text_field(*entry, "signature", true);
  if (!r.url.starts_with("https://")) bad("The update manifest's download address is not https.");
  // Moved last, because every field above is read from doc.
  r.raw = std::move(doc);
  return r;
}

}  // namespace lark::update
