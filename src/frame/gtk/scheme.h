// The app:// scheme: reading its requests and answering them. Main thread only.
// Frame::on_scheme_request (scheme.cpp) routes each request to the page files
// or to the bridge.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include "frame/bridge_rules.h"
#include "shell/dispatcher.h"

namespace lark::frame {

// Answers `request` with `body` and the given status, type and extra headers.
void finish_request(WebKitURISchemeRequest* request, int status, const std::string& reason,
                    const std::string& content_type, std::string body,
                    const std::vector<std::pair<std::string, std::string>>& headers);
// Answers a page call with its prepared response. The body is handed to the
// engine as it lies, not copied (see take_response_body).
void finish_invoke(WebKitURISchemeRequest* request, InvokeResponse r);
// Answers a page call with a command's reply; raw bytes are moved, not copied.
void finish_reply(WebKitURISchemeRequest* request, shell::Reply reply);
// Takes the body out of `r` into a GBytes that owns its storage: a command's
// raw bytes (a decrypted document) reach the engine without a second copy,
// and are wiped when the engine lets them go. The caller owns the reference.
GBytes* take_response_body(InvokeResponse& r);
// The request's body, read whole, or nothing when it holds more than
// `max_bytes`. Only for bodies the engine can read: see Frame::handle_invoke.
std::optional<std::string> read_request_body(WebKitURISchemeRequest* request, std::size_t max_bytes);
// One header's value, if the request carries it.
std::optional<std::string> header(SoupMessageHeaders* h, const char* name);

}  // namespace lark::frame
