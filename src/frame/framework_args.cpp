// Argument readers and answers of the framework calls.
#include "frame/framework_args.h"

#include <cmath>

namespace lark::frame {

using core::Args;
using core::Json;
using core::Record;

DialogOptions read_dialog_options(std::string_view command, std::string_view body) {
  Args a = Args::from_json_text(std::string(command), body);
  DialogOptions o;
  const core::ParsedBody parsed = core::parse_body(body);
  // An absent or null "options" key yields the defaults (no title, no filters, both flags false)
  // without reading any record fields.
  const bool given = parsed.root.is_object() && parsed.root.contains("options") && !parsed.root["options"].is_null();
  if (!given) return o;
  return a.record("options", "DialogOptions", [](Record& r) {
    DialogOptions d;
    d.title = r.opt_text("title");
    d.default_path = r.opt_text("defaultPath");
    d.multiple = r.opt_bool("multiple").value_or(false);
    d.directory = r.opt_bool("directory").value_or(false);
    // A null "filters" counts as none. Any other non-array is refused with the wording the program
    // uses for a sequence mismatch.
    if (const Json* f = r.find("filters"); f && !f->is_null()) {
      if (!f->is_array()) throw core::ArgCause("invalid type: " + core::describe_unexpected(*f) + ", expected a sequence");
      for (const Json& item : *f) {
        Record fr(item, "DialogFilter");
        // Filters keep the order they were given in, which matters because save_extensions takes
        // only the first filter's extensions.
        d.filters.push_back(DialogFilter{fr.text("name"), fr.text_list("extensions")});
      }
    }
    return d;
  });
}

Json open_dialog_answer(const std::vector<std::string>& paths, bool multiple) {
  // A cancelled dialog answers null even when `multiple` is set. A single-choice answer is only
  // the first path.
  if (paths.empty()) return Json(nullptr);
  if (!multiple) return Json(paths.front());
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p);
  return list;
}

std::string read_open_url(std::string_view command, std::string_view body) {
  return Args::from_json_text(std::string(command), body).text("url");
}

double read_zoom_value(std::string_view command, std::string_view body) {
  Args a = Args::from_json_text(std::string(command), body);
  const double v = a.f64("value");
  // The bounds are inclusive: 0.1 and 10 pass, while 0.09, 10.5, NaN and infinity are refused.
  if (!std::isfinite(v) || v < 0.1 || v > 10.0)
    a.fail("value", "invalid value: floating point `" + core::dump_compact(Json(v)) + "`, expected a zoom factor from 0.1 to 10");
  return v;
}

std::string read_listen_event(std::string_view command, std::string_view body) {
  return Args::from_json_text(std::string(command), body).text("event");
}

}  // namespace lark::frame
