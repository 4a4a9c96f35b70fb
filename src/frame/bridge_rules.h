// The rules of the page <-> native bridge, free of GTK so they are testable
// without a display: which requests are calls, who may call, which framework
// calls the page may make, where the page may navigate, and the HTTP form of a
// reply.
//
// The wire: a call is a POST to app://localhost/__invoke/<percent-encoded
// name> with the header "X-Lark-Key" and a JSON body (or raw bytes with
// "application/octet-stream"); the answer is HTTP 200 with "X-Lark-Outcome" ok or
// error and the value, error value or raw bytes as the body; a refused caller
// gets 403 with the JSON string "Forbidden.", a body of another type 415, a body
// over kMaxCallBodyBytes 413.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/dispatcher.h"

namespace lark::frame {

inline constexpr std::string_view kInvokePrefix = "/__invoke/";
inline constexpr std::string_view kKeyHeader = "X-Lark-Key";
inline constexpr std::string_view kOutcomeHeader = "X-Lark-Outcome";
// The largest call body read (the largest legitimate argument is a page image or
// a document's bytes); a larger one is answered 413 and never reaches a command.
inline constexpr std::size_t kMaxCallBodyBytes = 64 * 1024 * 1024;
// How long after a real click or key press on the view the page may open a link.
inline constexpr std::int64_t kUserActionWindowUs = 1'000'000;

// True when `uri` is on our origin: scheme "app" and host "localhost" (both
// compared case-insensitively), no port, no user info.
bool is_own_origin_uri(std::string_view uri);

// The command name of an invoke path ("/__invoke/plugin%3Aapp%7Cname" gives
// "plugin:app|name"); nothing for any other path or an empty name.
std::optional<std::string> invoke_command_from_path(std::string_view path);

// What a caller presented.
struct CallerInfo {
  std::string page_uri;                  // the URI of the page in the web view
  std::optional<std::string> origin;     // the request's "Origin" header, if any
  std::optional<std::string> key;        // the request's "X-Lark-Key" header, if any
};

// True only when the page is on our origin, the Origin header (when sent) is our
// origin, and the key equals `key` (compared in constant time).
bool call_allowed(const CallerInfo& caller, std::string_view key);

// The framework ("plugin:") calls the frame answers itself.
enum class FrameworkCall {
  NotFramework,   // a command of the program, for the dispatcher
  AppName,        // plugin:app|name
  AppVersion,     // plugin:app|version
  DialogOpen,     // plugin:dialog|open
  DialogSave,     // plugin:dialog|save
  OpenUrl,        // plugin:opener|open_url
  EventListen,    // plugin:event|listen
  EventUnlisten,  // plugin:event|unlisten
  SetZoom,        // plugin:webview|set_webview_zoom (also plugin:webview|set_zoom)
  UpdaterCheck,               // plugin:updater|check
  UpdaterDownload,            // plugin:updater|download
  UpdaterInstall,             // plugin:updater|install
  UpdaterDownloadAndInstall,  // plugin:updater|download_and_install
  SealKey,        // plugin:secrets|seal_key (see sealed_secrets.h)
  PageBoot,       // plugin:page|boot: why the page boots, and a message the page before it left
  PageShown,      // plugin:page|shown: the page has drawn its first screen
  MessageSeen,    // plugin:page|message_seen: the held message was shown and closed
  PageRenew,      // plugin:page|renew: end the page's process and boot a new page
  Refused,        // any other "plugin:" name
};

FrameworkCall classify_call(std::string_view name);

// The refusal of a framework call outside the allowed set: an error reply
// carrying a plain JSON string.
shell::Reply framework_refusal(std::string_view name);

// True when the opener may hand `url` to the desktop: it matches "mailto:*",
// "tel:*", "http://*" or "https://*", the scheme compared case-insensitively.
bool opener_url_allowed(std::string_view url);

// What the opener hands to the desktop for an allowed `url`: a "mailto:" keeps
// only its address and its to, cc, bcc, subject and body fields (so a page
// cannot make the mail client attach a file with "attach=" and the like) and
// loses its fragment; any other URL is unchanged.
std::string opener_target(std::string_view url);

// True when a real click or key press on the view (at `last_us`, none when
// nothing was pressed yet) came at most kUserActionWindowUs before `now_us`
// (both on the monotonic clock): the page may then open one link.
bool recent_user_action(std::int64_t now_us, std::optional<std::int64_t> last_us);

// How a call's body is to be read, from its Content-Type: exactly
// "application/json" (JSON text) or "application/octet-stream" (raw bytes),
// compared case-insensitively, no parameters. Anything else, or none, is
// refused before the body is touched.
enum class CallBodyType { Json, Raw };
std::optional<CallBodyType> call_body_type(std::optional<std::string_view> content_type);

// True when a Content-Length header declares more than kMaxCallBodyBytes.
bool declared_body_too_large(std::optional<std::string_view> content_length);

// What happens to a navigation of the web view.
enum class NavigationVerdict {
  Allow,           // our own origin, about:blank/about:srcdoc, blob: of our origin
  OpenExternally,  // refused in the view; handed to the desktop's default application
  Refuse,          // refused, nothing else happens
};

// http, https, mailto and tel are handed to the desktop only when the user
// started the navigation (a click), so a script cannot launch applications.
// Our own call paths are never loaded as pages (a form posted there is refused).
NavigationVerdict navigation_verdict(std::string_view uri, bool user_gesture);

// An HTTP answer to a call. A command's raw bytes stay in `raw` (the buffer
// the command filled, moved here, never copied); every other answer is text
// in `body`.
struct InvokeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  bool is_raw = false;
  core::Bytes raw;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The HTTP form of a dispatcher reply; raw bytes are moved out of `reply`.
InvokeResponse invoke_response(shell::Reply reply);

// The 403 answer to a refused caller: the JSON string "Forbidden.".
InvokeResponse forbidden_response();
// The 413 answer to a call body over kMaxCallBodyBytes: "Request too large.".
InvokeResponse too_large_response();
// The 415 answer to a call whose Content-Type is refused: "Unsupported content type.".
InvokeResponse unsupported_body_response();
// The reason phrase for the statuses the bridge answers with.
const char* reason_phrase(int status);

// The text of the script that defines window.__LARK__ before any page script
// runs, on our origin only. `capabilities` is a JSON object.
std::string page_init_script(std::string_view key, const core::Json& capabilities);

// The script that runs first in every frame and keeps request bodies the engine
// cannot hand over safely from reaching our scheme: the web engine reads a Blob
// or File body of a scheme request through a null pointer and ends the process.
// It makes every fetch() to an app: URL send its body as plain bytes (a Blob,
// File, FormData or stream body is read into an ArrayBuffer first), and makes
// XMLHttpRequest.send and navigator.sendBeacon refuse bodies other than text
// and bytes. The originals it calls are captured before any page script runs,
// and the replacements can be neither overwritten nor redefined.
std::string_view request_guard_script();

}  // namespace lark::frame
