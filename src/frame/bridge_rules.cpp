// Call recognition, caller checks, the framework allow-list, navigation rules
// and the HTTP form of replies.
#include "frame/bridge_rules.h"

#include <openssl/crypto.h>

#include <array>

#include "frame/config.h"
#include "frame/text_util.h"

namespace lark::frame {

namespace {

// Splits "scheme:rest"; nothing when there is no valid scheme.
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = uri[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  return std::make_pair(ascii_lower(uri.substr(0, colon)), uri.substr(colon + 1));
}

struct Allowed {
  std::string_view name;
  FrameworkCall call;
};

constexpr std::array<Allowed, 13> kAllowed{{
    {"plugin:app|name", FrameworkCall::AppName},
    {"plugin:app|version", FrameworkCall::AppVersion},
    {"plugin:dialog|open", FrameworkCall::DialogOpen},
    {"plugin:dialog|save", FrameworkCall::DialogSave},
    {"plugin:opener|open_url", FrameworkCall::OpenUrl},
    {"plugin:event|listen", FrameworkCall::EventListen},
    {"plugin:event|unlisten", FrameworkCall::EventUnlisten},
    {"plugin:webview|set_webview_zoom", FrameworkCall::SetZoom},
    {"plugin:webview|set_zoom", FrameworkCall::SetZoom},
    {"plugin:updater|check", FrameworkCall::UpdaterCheck},
    {"plugin:updater|download", FrameworkCall::UpdaterDownload},
    {"plugin:updater|install", FrameworkCall::UpdaterInstall},
    {"plugin:updater|download_and_install", FrameworkCall::UpdaterDownloadAndInstall},
}};

}  // namespace

bool is_own_origin_uri(std::string_view uri) {
  auto parts = split_scheme(uri);
  if (!parts || parts->first != kScheme) return false;
  std::string_view rest = parts->second;
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  return ascii_lower(authority) == kHost;
}

std::optional<std::string> invoke_command_from_path(std::string_view path) {
  if (!path.starts_with(kInvokePrefix)) return std::nullopt;
  std::string_view encoded = path.substr(kInvokePrefix.size());
  if (encoded.empty() || encoded.find('/') != std::string_view::npos) return std::nullopt;
  return percent_decode(encoded);
}

bool call_allowed(const CallerInfo& caller, std::string_view key) {
  if (!is_own_origin_uri(caller.page_uri)) return false;
  if (caller.origin && ascii_lower(*caller.origin) != kOrigin) return false;
  if (!caller.key || caller.key->size() != key.size() || key.empty()) return false;
  return CRYPTO_memcmp(caller.key->data(), key.data(), key.size()) == 0;
}

FrameworkCall classify_call(std::string_view name) {
  if (!name.starts_with("plugin:")) return FrameworkCall::NotFramework;
  for (const auto& a : kAllowed)
    if (a.name == name) return a.call;
  return FrameworkCall::Refused;
}

shell::Reply framework_refusal(std::string_view name) {
  return shell::Reply::error(core::dump_compact(core::Json("Command " + std::string(name) + " not allowed")));
}

bool opener_url_allowed(std::string_view url) {
  auto parts = split_scheme(url);
  if (!parts) return false;
  const auto& [scheme, rest] = *parts;
  if (scheme == "mailto" || scheme == "tel") return true;
  if (scheme == "http" || scheme == "https") return rest.starts_with("//");
  return false;
}

NavigationVerdict navigation_verdict(std::string_view uri, bool user_gesture) {
  auto parts = split_scheme(uri);
  if (!parts) return NavigationVerdict::Refuse;
  const auto& [scheme, rest] = *parts;
  if (scheme == kScheme) return is_own_origin_uri(uri) ? NavigationVerdict::Allow : NavigationVerdict::Refuse;
  if (scheme == "about") {
    const std::string what = ascii_lower(rest);
    return (what == "blank" || what == "srcdoc") ? NavigationVerdict::Allow : NavigationVerdict::Refuse;
  }
  if (scheme == "blob") return is_own_origin_uri(rest) ? NavigationVerdict::Allow : NavigationVerdict::Refuse;
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")
    return (user_gesture && opener_url_allowed(uri)) ? NavigationVerdict::OpenExternally : NavigationVerdict::Refuse;
  return NavigationVerdict::Refuse;
}

InvokeResponse invoke_response(const shell::Reply& reply) {
  InvokeResponse r;
  r.status = 200;
  if (reply.ok && reply.is_bytes) {
    r.content_type = "application/octet-stream";
    r.body.assign(reply.bytes.begin(), reply.bytes.end());
  } else {
    r.content_type = "application/json";
    r.body = reply.json;
  }
  r.headers.emplace_back(std::string(kOutcomeHeader), reply.ok ? "ok" : "error");
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

InvokeResponse forbidden_response() {
  InvokeResponse r;
  r.status = 403;
  r.content_type = "application/json";
  r.body = core::dump_compact(core::Json("Forbidden."));
  r.headers.emplace_back(std::string(kOutcomeHeader), "error");
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

std::string page_init_script(std::string_view key, const core::Json& capabilities) {
  core::Json v = core::Json::object();
  v["base"] = std::string(kOrigin);
  v["key"] = std::string(key);
  v["capabilities"] = capabilities;
  return "(function () {\n"
         "  if (location.protocol !== \"app:\" || location.host !== \"localhost\") return;\n"
         "  var v = " +
         core::dump_compact(v) +
         ";\n"
         "  Object.freeze(v.capabilities);\n"
         "  Object.defineProperty(window, \"__LARK__\", {value: Object.freeze(v), writable: false, "
         "configurable: false});\n"
         "})();\n";
}

}  // namespace lark::frame
