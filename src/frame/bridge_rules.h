// The rules of the page <-> native bridge, free of GTK so they are testable
// without a display: which requests are calls, who may call, which framework
// calls the page may make, where the page may navigate, and the HTTP form of a
// reply.
//
// The wire: a call is a POST to app://localhost/__invoke/<percent-encoded
// name> with the header "X-Lark-Key" and a JSON body (or raw bytes with
// "application/octet-stream"); the answer is HTTP 200 with "X-Lark-Outcome" ok or
// error and the value, error value or raw bytes as the body; a refused caller
// gets 403 with the JSON string "Forbidden.".
#pragma once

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
  Refused,        // any other "plugin:" name
};

FrameworkCall classify_call(std::string_view name);

// The refusal of a framework call outside the allowed set: an error reply
// carrying a plain JSON string.
shell::Reply framework_refusal(std::string_view name);

// True when the opener may hand `url` to the desktop: it matches "mailto:*",
// "tel:*", "http://*" or "https://*", the scheme compared case-insensitively.
bool opener_url_allowed(std::string_view url);

// What happens to a navigation of the web view.
enum class NavigationVerdict {
  Allow,           // our own origin, about:blank/about:srcdoc, blob: of our origin
  OpenExternally,  // refused in the view; handed to the desktop's default application
  Refuse,          // refused, nothing else happens
};

// http, https, mailto and tel are handed to the desktop only when the user
// started the navigation (a click), so a script cannot launch applications.
NavigationVerdict navigation_verdict(std::string_view uri, bool user_gesture);

// An HTTP answer to a call.
struct InvokeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The HTTP form of a dispatcher reply.
InvokeResponse invoke_response(const shell::Reply& reply);

// The 403 answer to a refused caller: the JSON string "Forbidden.".
InvokeResponse forbidden_response();

// The text of the script that defines window.__LARK__ before any page script
// runs, on our origin only. `capabilities` is a JSON object.
std::string page_init_script(std::string_view key, const core::Json& capabilities);

}  // namespace lark::frame
