// The bridge between the page and the dispatcher: page calls on
// app://localhost/__invoke/<command> and events sent to the page.
#include "frame/gtk/frame.h"

#include <cstdio>

#include "core/args.h"
#include "frame/bridge_rules.h"
#include "frame/gtk/ports.h"
#include "frame/gtk/scheme.h"

namespace lark::frame {

namespace {

// The body of the function that delivers one event. `name` and `payload` (the
// payload's JSON text, which the page's transport parses) arrive as arguments,
// never as part of the script text.
constexpr const char* kEventFunction =
    "if (typeof window.__larkEvent !== 'function') return false;\n"
    "window.__larkEvent(name, payload);\n"
    "return true;";

void on_event_done_cb(GObject* source, GAsyncResult* result, gpointer) {
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
  if (v) g_object_unref(v);
  if (err) g_error_free(err);  // the page was not ready: the event is dropped
}

}  // namespace

// ---------------------------------------------------------------------------
// Page events.

void Frame::emit_now(const std::string& name, const std::string& payload_json) {
  if (!view_) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !is_own_origin_uri(uri)) return;
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "name", "s", name.c_str());
  g_variant_dict_insert(&dict, "payload", "s", payload_json.c_str());
  GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
  webkit_web_view_call_async_javascript_function(view_, kEventFunction, -1, args, nullptr, nullptr, nullptr,
                                                 on_event_done_cb, nullptr);
  g_variant_unref(args);
}

void Frame::handle_invoke(WebKitURISchemeRequest* request, const std::string& name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const char* page_uri = view ? webkit_web_view_get_uri(view) : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);

  CallerInfo caller;
  caller.page_uri = page_uri ? page_uri : "";
  caller.origin = header(headers, "Origin");
  caller.key = header(headers, std::string(kKeyHeader).c_str());
  if (!method || !g_str_equal(method, "POST") || !call_allowed(caller, key_)) {
    finish_invoke(request, forbidden_response());
    return;
  }

  // The body's type is checked before the body is touched. The engine cannot
  // read a Blob or File body here (it ends the process); the page's transport
  // sends text or bytes, and the guard script turns any other body sent to our
  // scheme into bytes before it leaves the page (request_guard_script).
  const auto type = call_body_type(header(headers, "Content-Type"));
  if (!type) {
    finish_invoke(request, unsupported_body_response());
    return;
  }
  if (declared_body_too_large(header(headers, "Content-Length"))) {
    finish_invoke(request, too_large_response());
    return;
  }
  std::optional<std::string> read = read_request_body(request, kMaxCallBodyBytes);
  if (!read) {
    finish_invoke(request, too_large_response());
    return;
  }
  std::string body = std::move(*read);
  const bool raw = *type == CallBodyType::Raw;
  // A password the page sealed is opened here, into wiped memory.
  if (const auto secrets = shell::secret_keys_of(name); !raw && !secrets.empty()) {
    try {
      body = sealed_.open_body(std::move(body), secrets);
    } catch (const core::ArgError& e) {
      finish_reply(request, shell::Reply::error(core::dump_compact(core::Json(e.text))));
      return;
    }
  }

  if (classify_call(name) != FrameworkCall::NotFramework) {
    handle_framework_call(request, name, raw ? std::string() : body);
    return;
  }

  shell::CallBody call = raw ? shell::CallBody::raw(core::Bytes(body.begin(), body.end()))
                             : shell::CallBody::json_text(std::move(body));
  // One reference travels with the call and is dropped on the main thread once
  // the reply is written.
  g_object_ref(request);
  std::shared_ptr<GtkAppHandle> handle = handle_;
  // A lock also ends the page's web process once it is answered, and the
  // lock screen comes in a new one: the old one held the master password as
  // it was typed (the field, the page's strings, the engine's freed memory),
  // which no page script can wipe. Under --automation (test builds) the page
  // stays: the engine ends the WebDriver session with the page's process.
  const bool lock = name == "lock" && !automation_;
  // The reply's bytes (a decrypted document can be most of a gigabyte) are
  // moved along to the engine, never copied.
  // Under LARK_TRACE_STARTUP=1 the lock's timings go to standard error too.
  if (trace_startup_ && (name == "lock" || name == "unlock" || name == "unlock_remembered"))
    std::fprintf(stderr, "startup: asked-%s %.3f\n", name.c_str(), static_cast<double>(g_get_real_time()) / 1000.0);
  const bool traced = trace_startup_;
  const bool known = dispatcher_.dispatch(name, std::move(call), [this, request, handle, lock, traced, name](shell::Reply reply) {
    const bool renew = lock && reply.ok;
    if (traced && reply.ok && (name == "lock" || name == "unlock" || name == "unlock_remembered"))
      std::fprintf(stderr, "startup: answered-%s %.3f\n", name.c_str(), static_cast<double>(g_get_real_time()) / 1000.0);
    InvokeResponse response = invoke_response(std::move(reply));
    handle->run_on_main([this, request, response = std::move(response), renew]() mutable {
      finish_invoke(request, std::move(response));
      g_object_unref(request);
      if (renew) renew_page_process(BootReason::Lock);
    });
  });
  if (!known) {
    finish_reply(request, shell::Dispatcher::not_found(name));
    g_object_unref(request);
  }
}

}  // namespace lark::frame
