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
  // The first colon ends the scheme. A colon at index 0 means an empty scheme, which is rejected.
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = uri[i];
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // The first character must be a letter; later ones may also be digits, '+', '-' or '.'. So
    // "1x:y" gives nothing, and "Http:" gives ("http", "").
    const bool ok = alpha || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return std::nullopt;
  }
  // Only the scheme is lowercased; the rest is returned untouched, as a view into `uri`.
  return std::make_pair(ascii_lower(uri.substr(0, colon)), uri.substr(colon + 1));
}

// One row of the allow-list: the exact "plugin:" name and the call it maps to.
struct Allowed {
  std::string_view name;
  FrameworkCall call;
};

// There are 18 names but fewer distinct calls, because two names both map to SetZoom. The names
// are matched exactly, so their case matters.
constexpr std::array<Allowed, 18> kAllowed{{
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
    {"plugin:secrets|seal_key", FrameworkCall::SealKey},
    {"plugin:page|boot", FrameworkCall::PageBoot},
    {"plugin:page|shown", FrameworkCall::PageShown},
    {"plugin:page|message_seen", FrameworkCall::MessageSeen},
    {"plugin:page|renew", FrameworkCall::PageRenew},
}};

}  // namespace

bool is_own_origin_uri(std::string_view uri) {
  auto parts = split_scheme(uri);
  if (!parts || parts->first != kScheme) return false;
  std::string_view rest = parts->second;
  // Without "//" there is no authority, so "app:localhost" is refused.
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // The authority ends at the first '/', '?' or '#', or runs to the end of the URI.
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  return ascii_lower(authority) == kHost;
}

std::optional<std::string> invoke_command_from_path(std::string_view path) {
  // The prefix is matched case-sensitively here, unlike in navigation_verdict.
  if (!path.starts_with(kInvokePrefix)) return std::nullopt;
  std::string_view encoded = path.substr(kInvokePrefix.size());
  // A literal '/' after the prefix is refused, but the check runs before decoding, so "%2F" still
  // yields a '/' inside the decoded name.
  if (encoded.empty() || encoded.find('/') != std::string_view::npos) return std::nullopt;
  return percent_decode(encoded);
}

// Three checks, in order: the page URI, then the Origin header, then the key. The first one that
// fails refuses the call.
bool call_allowed(const CallerInfo& caller, std::string_view key) {
  if (!is_own_origin_uri(caller.page_uri)) return false;
  if (caller.origin && ascii_lower(*caller.origin) != kOrigin) return false;
  // A length mismatch fails before any byte is compared. An empty expected key refuses every
  // caller, even one sending an empty key.
  if (!caller.key || caller.key->size() != key.size() || key.empty()) return false;
  // CRYPTO_memcmp takes the same time wherever the first difference lies.
  return CRYPTO_memcmp(caller.key->data(), key.data(), key.size()) == 0;
}

FrameworkCall classify_call(std::string_view name) {
  // Names without the "plugin:" prefix go to the program's own dispatcher. A "plugin:" name that
  // is not in the table falls through to Refused.
  if (!name.starts_with("plugin:")) return FrameworkCall::NotFramework;
  for (const auto& a : kAllowed)
    if (a.name == name) return a.call;
  return FrameworkCall::Refused;
}

shell::Reply framework_refusal(std::string_view name) {
  // The body is a JSON string, for example "\"Command plugin:x|y not allowed\"", inside an error
  // reply.
  return shell::Reply::error(core::dump_compact(core::Json("Command " + std::string(name) + " not allowed")));
}

std::string opener_target(std::string_view url) {
  auto parts = split_scheme(url);
  // Anything that is not mailto, including text with no valid scheme, is returned unchanged. The
  // caller is expected to have checked opener_url_allowed first.
  if (!parts || parts->first != "mailto") return std::string(url);
  std::string_view rest = parts->second;
  // The fragment is cut before the query is looked at, so a '#' inside a field value ends the URL
  // there.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto q = rest.find('?');
  std::string out = "mailto:" + std::string(rest.substr(0, q));
  if (q == std::string_view::npos) return out;
  std::string_view query = rest.substr(q + 1);
  char sep = '?';
  // Fields are split on '&'. Each kept field is copied in its original encoding, joined first with
  // '?' and then with '&'.
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const std::string name = ascii_lower(percent_decode(field.substr(0, field.find('='))));
    if (name == "to" || name == "cc" || name == "bcc" || name == "subject" || name == "body") {
      out += sep;
      out += field;
      sep = '&';
    }
  }
  return out;
}

bool recent_user_action(std::int64_t now_us, std::optional<std::int64_t> last_us) {
  // A timestamp later than now never counts, and the window is inclusive. For example, now
  // 5'000'000 and last 4'200'000 differ by 800'000, which is within 1'000'000, so the result is
  // true.
  return last_us && *last_us <= now_us && now_us - *last_us <= kUserActionWindowUs;
}

std::optional<CallBodyType> call_body_type(std::optional<std::string_view> content_type) {
  if (!content_type) return std::nullopt;
  // The match is exact after lowercasing, so "application/json; charset=utf-8" is refused.
  const std::string type = ascii_lower(*content_type);
  if (type == "application/json") return CallBodyType::Json;
  if (type == "application/octet-stream") return CallBodyType::Raw;
  return std::nullopt;
}

bool declared_body_too_large(std::optional<std::string_view> content_length) {
  if (!content_length) return false;
  std::size_t value = 0;
  // Spaces and tabs are skipped anywhere in the text, so "1 024" reads as 1024.
  for (char c : *content_length) {
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') return false;  // not a length: the capped read decides
    // Once the value is over the limit, the answer is fixed. Returning before the next multiply
    // keeps value * 10 + 9 far below the size_t range, however many digits follow.
    if (value > kMaxCallBodyBytes) return true;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  // A header with no digits, or an empty one, reads as 0 and is not too large.
  return value > kMaxCallBodyBytes;
}

bool opener_url_allowed(std::string_view url) {
  auto parts = split_scheme(url);
  if (!parts) return false;
  const auto& [scheme, rest] = *parts;
  // mailto and tel need nothing after the colon; "tel:" alone is allowed.
  if (scheme == "mailto" || scheme == "tel") return true;
  // Web URLs must have an authority, so "https:example.com" is refused.
  if (scheme == "http" || scheme == "https") return rest.starts_with("//");
  return false;
}

NavigationVerdict navigation_verdict(std::string_view uri, bool user_gesture) {
  auto parts = split_scheme(uri);
  if (!parts) return NavigationVerdict::Refuse;
  const auto& [scheme, rest] = *parts;
  // Own-scheme URIs must be on our origin. Then the path alone decides.
  if (scheme == kScheme) {
    if (!is_own_origin_uri(uri)) return NavigationVerdict::Refuse;
    // The path after "app://localhost", without query or fragment.
    std::string_view path = rest.substr(2);
    path = path.substr(0, path.find_first_of("?#"));
    const auto slash = path.find('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    // The path is decoded and lowercased before the prefix test, so "/__INVOKE/" and encoded
    // underscores are refused as well.
    return ascii_lower(percent_decode(path)).starts_with(kInvokePrefix) ? NavigationVerdict::Refuse
                                                                          : NavigationVerdict::Allow;
  }
  if (scheme == "about") {
    // Only "about:blank" and "about:srcdoc" are allowed, compared case-insensitively.
    const std::string what = ascii_lower(rest);
    return (what == "blank" || what == "srcdoc") ? NavigationVerdict::Allow : NavigationVerdict::Refuse;
  }
  if (scheme == "blob") return is_own_origin_uri(rest) ? NavigationVerdict::Allow : NavigationVerdict::Refuse;
  // These schemes are never loaded in the view. Without a gesture they are refused outright, and
  // with one they go to the desktop only if opener_url_allowed passes.
  if (scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel")
    return (user_gesture && opener_url_allowed(uri)) ? NavigationVerdict::OpenExternally : NavigationVerdict::Refuse;
  return NavigationVerdict::Refuse;
}

InvokeResponse invoke_response(shell::Reply reply) {
  InvokeResponse r;
  // Every dispatcher reply is HTTP 200, success or failure; only the outcome header tells them
  // apart.
  r.status = 200;
  // Bytes are sent raw only on success. An error reply uses its JSON text even when is_bytes is
  // set.
  if (reply.ok && reply.is_bytes) {
    r.content_type = "application/octet-stream";
    r.is_raw = true;
    r.raw = std::move(reply.bytes);
  } else {
    r.content_type = "application/json";
    r.body = std::move(reply.json);
  }
  r.headers.emplace_back(std::string(kOutcomeHeader), reply.ok ? "ok" : "error");
  // no-store applies to every answer, refusals included; refusal() adds it too.
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

namespace {

// A refusal before any command runs: an HTTP error status with a JSON string.
InvokeResponse refusal(int status, std::string_view text) {
  // Unlike invoke_response, refusals carry a non-200 status and are always marked "error".
  InvokeResponse r;
  r.status = status;
  r.content_type = "application/json";
  r.body = core::dump_compact(core::Json(std::string(text)));
  r.headers.emplace_back(std::string(kOutcomeHeader), "error");
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

}  // namespace

InvokeResponse forbidden_response() { return refusal(403, "Forbidden."); }

InvokeResponse too_large_response() { return refusal(413, "Request too large."); }

InvokeResponse unsupported_body_response() { return refusal(415, "Unsupported content type."); }

// Statuses outside this set, including ones this file never produces, get "Error".
const char* reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    default: return "Error";
  }
}

// The key, origin and capabilities are embedded as one compact JSON literal assigned to v.
std::string page_init_script(std::string_view key, const core::Json& capabilities) {
  core::Json v = core::Json::object();
  v["base"] = std::string(kOrigin);
  v["key"] = std::string(key);
  v["capabilities"] = capabilities;
  // The script does nothing on any other protocol or host. On our page it freezes v and its
  // capabilities and defines __LARK__ as non-writable and non-configurable, so page scripts cannot
  // replace it.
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

std::string_view request_guard_script() {
  // Everything the wrappers use is taken here, before any page script can
  // replace it, and called through Reflect.apply so that no later change to a
  // prototype reaches it.
  static constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  var w = window;
  var apply = Reflect.apply, construct = Reflect.construct;
  var define = Object.defineProperty, own = Object.getOwnPropertyDescriptor, create = Object.create;
  var isView = ArrayBuffer.isView, byteLength = own(ArrayBuffer.prototype, 'byteLength').get;
  var then = Promise.prototype.then, exec = RegExp.prototype.exec, appUrl = /^app:/i;
  var RequestCtor = w.Request, TypeErr = w.TypeError, fetchOrig = w.fetch;
  var reqUrl = own(RequestCtor.prototype, 'url').get, reqMethod = own(RequestCtor.prototype, 'method').get;
  var reqHeaders = own(RequestCtor.prototype, 'headers').get, reqSignal = own(RequestCtor.prototype, 'signal').get;
  var reqBytes = RequestCtor.prototype.arrayBuffer;
  var xhrSend = w.XMLHttpRequest.prototype.send;
  var beacon = w.Navigator && w.Navigator.prototype.sendBeacon;

  var initKeys = ['method', 'headers', 'body', 'mode', 'credentials', 'cache', 'redirect', 'referrer',
                  'referrerPolicy', 'integrity', 'keepalive', 'signal', 'priority', 'duplex', 'window'];

  function bytesOrText(body) {
    if (body === undefined || body === null || typeof body === 'string') return true;
    try { apply(byteLength, body, []); return true; } catch (e) { return isView(body); }
  }
  function isRequest(v) {
    try { apply(reqUrl, v, []); return true; } catch (e) { return false; }
  }
  function seal(target, name, value) {
    define(target, name, {value: value, writable: false, configurable: false, enumerable: true});
  }

  seal(w, 'fetch', function fetch(input, init) {
    if (init !== undefined && init !== null && typeof init !== 'object' && typeof init !== 'function') {
      return apply(fetchOrig, w, [input, init]);
    }
    // Each option is read once, so a getter cannot show one body here and
    // another to the engine.
    var copy;
    if (init !== undefined && init !== null) {
      copy = create(null);
      for (var i = 0; i < initKeys.length; i++) {
        var value = init[initKeys[i]];
        if (value !== undefined) copy[initKeys[i]] = value;
      }
    }
    // Text or bytes (the page's own calls): sent as they are.
    if (!isRequest(input) && (copy === undefined || bytesOrText(copy.body))) return apply(fetchOrig, w, [input, copy]);
    // Anything else: read into bytes first when it goes to our scheme.
    var req;
    try { req = construct(RequestCtor, [input, copy]); } catch (e) { return apply(fetchOrig, w, [input, copy]); }
    var url = apply(reqUrl, req, []), method = apply(reqMethod, req, []);
    if (apply(exec, appUrl, [url]) === null || method === 'GET' || method === 'HEAD') return apply(fetchOrig, w, [req]);
    return apply(then, apply(reqBytes, req, []), [function (buf) {
      apply(byteLength, buf, []);  // a real ArrayBuffer, or this throws
      var plain = create(null);
      plain.method = method;
      plain.headers = apply(reqHeaders, req, []);
      plain.signal = apply(reqSignal, req, []);
      plain.body = buf;
      return apply(fetchOrig, w, [url, plain]);
    }]);
  });
  seal(w.XMLHttpRequest.prototype, 'send', function send(body) {
    if (!bytesOrText(body)) throw new TypeErr('Only text and bytes can be sent.');
    return apply(xhrSend, this, arguments.length ? [body] : []);
  });
  if (beacon) {
    seal(w.Navigator.prototype, 'sendBeacon', function sendBeacon(url, data) {
      if (!bytesOrText(data)) return false;
      return apply(beacon, this, arguments.length > 1 ? [url, data] : [url]);
    });
  }
})();
)JS";
  // The view points at a string literal with static storage, so it stays valid for the whole
  // program.
  return kScript;
}

}  // namespace lark::frame
