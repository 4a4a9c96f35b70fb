// The bridge's rules: which requests are calls, who may call, the framework
// allow-list, where the page may navigate, and the HTTP form of replies.
#include <gtest/gtest.h>

#include "frame/bridge_rules.h"
#include "frame/capabilities.h"
#include "platform/fake/fake_handoff.h"

using namespace lark::frame;
using lark::shell::Reply;

namespace {

// Returns the value of the first header whose name matches exactly, case included. It returns
// "(absent)" instead of an empty string, so a missing header shows as a readable mismatch.
std::string header(const InvokeResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "(absent)";
}

// This 64-character key is the expected key in every call_allowed case. The other cases vary its
// length or content by one step.
const std::string kKey(64, 'a');

}  // namespace

TEST(Bridge, OwnOrigin) {
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost", true},
      {"APP://LocalHost/x", true},
      {"app://localhost?x#y", true},
      {"app://localhost:80/", false},
      {"app://user@localhost/", false},
      {"app://localhost.evil/", false},
      {"app://evil/", false},
      {"app:/localhost/", false},
      {"https://localhost/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& [uri, own] : cases) EXPECT_EQ(is_own_origin_uri(uri), own) << uri;
}

// invoke_command_from_path takes the single segment after "/__invoke/" and percent-decodes it with
// upper- or lower-case hex, so "%3A%7C" becomes ":|". An empty segment, a missing slash, a second
// segment or the prefix appearing later in the path all give no command.
TEST(Bridge, InvokePaths) {
  EXPECT_EQ(invoke_command_from_path("/__invoke/app_status"), "app_status");
  EXPECT_EQ(invoke_command_from_path("/__invoke/plugin%3Adialog%7Copen"), "plugin:dialog|open");
  EXPECT_EQ(invoke_command_from_path("/__invoke/plugin%3aapp%7cname"), "plugin:app|name");
  EXPECT_FALSE(invoke_command_from_path("/__invoke/"));
  EXPECT_FALSE(invoke_command_from_path("/__invoke"));
  EXPECT_FALSE(invoke_command_from_path("/__invoke/a/b"));
  EXPECT_FALSE(invoke_command_from_path("/index.html"));
  EXPECT_FALSE(invoke_command_from_path("/x/__invoke/app_status"));
}

// A call passes only when three things hold together. The page URI must be on our origin. The
// Origin header must be absent or exactly our origin, and the literal "null" origin is refused.
// The key must equal the expected one in full, so one character more or less fails.
TEST(Bridge, OnlyOurPageWithTheKeyMayCall) {
  struct Case {
    const char* what;
    CallerInfo caller;
    bool allowed;
  };
  const Case cases[] = {
      {"our page, no Origin header", {"app://localhost/index.html", std::nullopt, kKey}, true},
      {"our page, our Origin", {"app://localhost/index.html", "app://localhost", kKey}, true},
      {"wrong key", {"app://localhost/index.html", std::nullopt, std::string(64, 'b')}, false},
      {"key one character short", {"app://localhost/index.html", std::nullopt, kKey.substr(1)}, false},
      {"key with one more character", {"app://localhost/index.html", std::nullopt, kKey + "a"}, false},
      {"empty key", {"app://localhost/index.html", std::nullopt, std::string()}, false},
      {"no key", {"app://localhost/index.html", std::nullopt, std::nullopt}, false},
      {"opaque origin (sandboxed frame)", {"app://localhost/index.html", "null", kKey}, false},
      {"foreign Origin", {"app://localhost/index.html", "https://evil.example", kKey}, false},
      {"page left our origin", {"https://evil.example/", std::nullopt, kKey}, false},
      {"no page", {"", std::nullopt, kKey}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(call_allowed(c.caller, kKey), c.allowed) << c.what;
  // With an empty expected key, even an empty presented key is refused, so a key that was never
  // set matches nothing.
  EXPECT_FALSE(call_allowed({"app://localhost/", std::nullopt, std::string()}, ""));
}

// classify_call matches the whole name exactly, including case and trailing spaces. A name that
// starts with lower-case "plugin:" but is not on the list is Refused. Anything else, even
// "Plugin:" or an empty name, is NotFramework and goes on to the dispatcher. Two different webview
// names both map to SetZoom.
TEST(Bridge, FrameworkAllowList) {
  const std::pair<const char*, FrameworkCall> cases[] = {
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
      {"plugin:page|reload", FrameworkCall::Refused},
      // Everything else the framework once had is refused.
      {"plugin:opener|open_path", FrameworkCall::Refused},
      {"plugin:opener|reveal_item_in_dir", FrameworkCall::Refused},
      {"plugin:dialog|message", FrameworkCall::Refused},
      {"plugin:window|close", FrameworkCall::Refused},
      {"plugin:window|set_size", FrameworkCall::Refused},
      {"plugin:webview|create_webview", FrameworkCall::Refused},
      {"plugin:fs|read_file", FrameworkCall::Refused},
      {"plugin:shell|execute", FrameworkCall::Refused},
      {"plugin:updater|check ", FrameworkCall::Refused},
      {"plugin:event|emit", FrameworkCall::Refused},
      {"plugin:app|NAME", FrameworkCall::Refused},
      {"plugin:app|name ", FrameworkCall::Refused},
      {"plugin:", FrameworkCall::Refused},
      // Not framework names at all: the dispatcher decides.
      {"app_status", FrameworkCall::NotFramework},
      {"Plugin:app|name", FrameworkCall::NotFramework},
      {"", FrameworkCall::NotFramework},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(classify_call(name), kind) << name;
  // The refusal is an error reply whose body is a JSON string naming the refused command.
  const Reply r = framework_refusal("plugin:fs|read_file");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, R"("Command plugin:fs|read_file not allowed")");
}

// Only http, https, mailto and tel pass, with the scheme compared without case. http and https
// also need "//" and a host after it, so "https:", "https:example.com" and "http:/example.com"
// fail. A leading space also fails.
TEST(Bridge, OpenerUrls) {
  const std::pair<const char*, bool> cases[] = {
      {"https://www.va.gov/", true},
      {"http://example.com", true},
      {"HTTPS://example.com/a?b#c", true},
      {"mailto:help@example.com", true},
      {"tel:+18008271000", true},
      {"MailTo:x@y", true},
      {"https:", false},
      {"https:example.com", false},
      {"http:/example.com", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"app://localhost/", false},
      {"ftp://example.com", false},
      {"smb://server/share", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(opener_url_allowed(url), ok) << url;
}

// opener_target rewrites only mailto links. It keeps a query field only when its percent-decoded
// name, compared without case, is an address or message field such as to, cc, bcc, subject or
// body. Kept fields keep their original spelling and escapes. The scheme is lower-cased, and the
// fragment and empty fields from "&&" are dropped.
TEST(Bridge, MailtoKeepsOnlyAddressAndMessageFields) {
  const std::pair<const char*, const char*> cases[] = {
      {"mailto:help@example.com", "mailto:help@example.com"},
      {"mailto:a@b.c?subject=Hi&body=Text", "mailto:a@b.c?subject=Hi&body=Text"},
      {"mailto:a@b.c?subject=Hi&attach=/etc/passwd&body=x", "mailto:a@b.c?subject=Hi&body=x"},
      {"mailto:a@b.c?attach=%2Fhome%2Fvet%2Fvault.db", "mailto:a@b.c"},
      {"MAILTO:a@b.c?ATTACH=x&To=c@d.e&CC=f@g.h&bcc=i@j.k", "mailto:a@b.c?To=c@d.e&CC=f@g.h&bcc=i@j.k"},
      {"mailto:a@b.c?%61ttach=x&%73ubject=S", "mailto:a@b.c?%73ubject=S"},  // names are decoded first
      {"mailto:a@b.c?attachment=x&in-reply-to=y&X-Header=z&body", "mailto:a@b.c?body"},
      {"mailto:a@b.c?subject=a%26b&body=1#frag", "mailto:a@b.c?subject=a%26b&body=1"},
      {"mailto:?to=a@b.c&&subject=", "mailto:?to=a@b.c&subject="},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(opener_target(url), want) << url;
  // Other links are handed over unchanged.
  EXPECT_EQ(opener_target("https://www.va.gov/?attach=x#y"), "https://www.va.gov/?attach=x#y");
  EXPECT_EQ(opener_target("tel:+18008271000"), "tel:+18008271000");
}

TEST(Bridge, LinksOpenOnlyRightAfterAUserAction) {
  // The window is in microseconds: with t = 5,000,000,000, an action at t − 1,000,000 still
  // counts, one microsecond earlier does not, and an action time after t is rejected.
  const std::int64_t t = 5'000'000'000;
  EXPECT_FALSE(recent_user_action(t, std::nullopt));                        // nothing pressed yet
  EXPECT_TRUE(recent_user_action(t, t));
  EXPECT_TRUE(recent_user_action(t, t - kUserActionWindowUs));              // exactly the window
  EXPECT_FALSE(recent_user_action(t, t - kUserActionWindowUs - 1));         // a timer after it
  EXPECT_FALSE(recent_user_action(t, t + 1));                               // not from the future
  EXPECT_EQ(kUserActionWindowUs, 1'000'000);
}

TEST(Bridge, CallBodiesAreJsonOrBytesAndBounded) {
  using T = CallBodyType;
  // Only "application/json" and "application/octet-stream", compared without case, choose a body
  // type. A missing or empty type, any parameter such as "; charset=utf-8", or a longer name gives
  // no type.
  const std::pair<std::optional<std::string_view>, std::optional<T>> types[] = {
      {"application/json", T::Json},
      {"Application/JSON", T::Json},
      {"application/octet-stream", T::Raw},
      {std::nullopt, std::nullopt},  // a Blob without a type
      {"", std::nullopt},
      {"text/plain;charset=UTF-8", std::nullopt},  // a string sent without a type
      {"multipart/form-data; boundary=----x", std::nullopt},
      {"application/x-www-form-urlencoded;charset=UTF-8", std::nullopt},
      {"application/json; charset=utf-8", std::nullopt},
      {"application/jsonx", std::nullopt},
      {"application/octet-stream2", std::nullopt},
  };
  for (const auto& [type, want] : types) EXPECT_EQ(call_body_type(type), want) << type.value_or("(none)");

  // The cap itself is allowed and one byte over is not. A declared length too large for an integer
  // counts as too large. Text that is not a number is left for the capped read to decide.
  const std::string cap = std::to_string(kMaxCallBodyBytes);
  const std::string over = std::to_string(kMaxCallBodyBytes + 1);
  EXPECT_FALSE(declared_body_too_large(std::nullopt));
  EXPECT_FALSE(declared_body_too_large(cap));
  EXPECT_TRUE(declared_body_too_large(over));
  EXPECT_TRUE(declared_body_too_large("99999999999999999999999999999"));
  EXPECT_FALSE(declared_body_too_large("12x"));  // not a length: the capped read decides
  EXPECT_EQ(kMaxCallBodyBytes, 64u * 1024 * 1024);
}

// Our origin loads unless its path, after decoding and ignoring case, is under /__invoke; a
// "/__invoke/" inside the query does not count. about:blank and about:srcdoc load, while other
// about: pages are refused. Blob URLs load only from our origin. http, https, mailto and tel open
// externally only with a user gesture and are refused without one. Everything else is refused.
TEST(Bridge, Navigation) {
  using V = NavigationVerdict;
  struct Case {
    const char* uri;
    bool gesture;
    V verdict;
  };
  const Case cases[] = {
      {"app://localhost/index.html", false, V::Allow},
      {"APP://LOCALHOST/index.html", false, V::Allow},
      {"app://other/index.html", true, V::Refuse},
      // A form posted to a call path never loads it as a page.
      {"app://localhost/__invoke/probe_echo", true, V::Refuse},
      {"app://localhost/%5F_invoke/probe_echo?x", true, V::Refuse},
      {"APP://LOCALHOST/__INVOKE/x", true, V::Refuse},
      {"app://localhost/__invoked.html", false, V::Allow},
      {"app://localhost", false, V::Allow},
      {"app://localhost?x=/__invoke/", false, V::Allow},
      {"about:blank", false, V::Allow},
      {"about:srcdoc", false, V::Allow},
      {"about:config", true, V::Refuse},
      {"blob:app://localhost/1b2c", false, V::Allow},
      {"blob:https://evil.example/1b2c", false, V::Refuse},
      {"https://www.va.gov/", true, V::OpenExternally},
      {"HTTPS://www.va.gov/", true, V::OpenExternally},
      {"http://example.com/", true, V::OpenExternally},
      {"mailto:a@b.c", true, V::OpenExternally},
      {"tel:+1555", true, V::OpenExternally},
      {"https://www.va.gov/", false, V::Refuse},  // a script cannot launch the browser
      {"file:///etc/passwd", true, V::Refuse},
      {"data:text/html,<p>x", true, V::Refuse},
      {"javascript:alert(1)", true, V::Refuse},
      {"ftp://example.com/", true, V::Refuse},
      {"", true, V::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_verdict(c.uri, c.gesture), c.verdict) << c.uri;
}

TEST(Bridge, ReplyForms) {
  const InvokeResponse value = invoke_response(Reply::value(R"({"initialized":false})"));
  EXPECT_EQ(value.status, 200);
  EXPECT_EQ(value.content_type, "application/json");
  EXPECT_EQ(value.body, R"({"initialized":false})");
  EXPECT_EQ(header(value, "X-Lark-Outcome"), "ok");

  // An argument error still uses status 200 and a JSON body. The page tells it apart from success
  // by the "error" outcome header, not by the status.
  const InvokeResponse arg_error = invoke_response(Reply::error(R"("invalid args `id` for command `x`: ...")"));
  EXPECT_EQ(arg_error.status, 200);
  EXPECT_EQ(arg_error.content_type, "application/json");
  EXPECT_EQ(arg_error.body, R"("invalid args `id` for command `x`: ...")");
  EXPECT_EQ(header(arg_error, "X-Lark-Outcome"), "error");

  // Raw bytes are moved into the answer as they lie: a decrypted document is
  // never held twice on its way to the page.
  Reply raw_reply = Reply::raw({0, 255, 10, 0});
  const std::uint8_t* storage = raw_reply.bytes.data();
  const InvokeResponse bytes = invoke_response(std::move(raw_reply));
  EXPECT_EQ(bytes.content_type, "application/octet-stream");
  EXPECT_TRUE(bytes.is_raw);
  EXPECT_EQ(bytes.raw, (lark::core::Bytes{0, 255, 10, 0}));
  // Matching data pointers show the byte buffer was moved into the response, not copied. The raw
  // flag is set and the text body stays empty.
  EXPECT_EQ(bytes.raw.data(), storage);
  EXPECT_TRUE(bytes.body.empty());
  EXPECT_EQ(header(bytes, "X-Lark-Outcome"), "ok");

  // A refused call gets 403 with a JSON string body, the same content type the page already parses
  // for normal replies.
  const InvokeResponse forbidden = forbidden_response();
  EXPECT_EQ(forbidden.status, 403);
  EXPECT_EQ(forbidden.content_type, "application/json");
  EXPECT_EQ(forbidden.body, R"("Forbidden.")");

  // Oversized and wrongly typed bodies get 413 and 415, each with a JSON string body.
  // reason_phrase supplies the standard HTTP wording for these codes.
  const InvokeResponse large = too_large_response();
  EXPECT_EQ(large.status, 413);
  EXPECT_EQ(large.body, R"("Request too large.")");
  EXPECT_EQ(header(large, "X-Lark-Outcome"), "error");
  const InvokeResponse type = unsupported_body_response();
  EXPECT_EQ(type.status, 415);
  EXPECT_EQ(type.body, R"("Unsupported content type.")");
  EXPECT_EQ(std::string(reason_phrase(413)), "Content Too Large");
  EXPECT_EQ(std::string(reason_phrase(415)), "Unsupported Media Type");
}

TEST(Bridge, InitScriptDefinesTheBootstrapOnOurOriginOnly) {
  lark::core::Json caps = lark::core::Json::object();
  caps["titleBarInset"] = false;
  caps["platform"] = "linux";
  const std::string s = page_init_script(kKey, caps);
  EXPECT_NE(s.find(R"({"base":"app://localhost","key":")" + kKey +
                   R"(","capabilities":{"titleBarInset":false,"platform":"linux"}})"),
            std::string::npos)
      << s;
  EXPECT_NE(s.find(R"(if (location.protocol !== "app:" || location.host !== "localhost") return;)"),
            std::string::npos);
  EXPECT_NE(s.find("writable: false"), std::string::npos);
}

TEST(Capabilities, FollowTheWiredPortsInTheirFixedOrder) {
  lark::platform::Platform none;
  // With no ports wired, every flag is false, biometrics is null and platform is "linux".
  // Comparing a compact dump also fixes the key order.
  EXPECT_EQ(lark::core::dump_compact(page_capabilities(none)),
            R"({"menuEvents":false,"launcherBadge":false,"preview":false,"share":false,"dragOut":false,)"
            R"("sizedPdfCapture":false,"biometrics":null,"titleBarInset":false,"platform":"linux"})");
  // These ports have empty bodies, because page_capabilities only checks whether a port is
  // present.
  struct Sink : lark::platform::EventSink {
    void emit(std::string, std::string) override {}
  };
  struct Desk : lark::platform::Desktop {
    void reveal(const std::filesystem::path&) override {}
    void set_badge(std::optional<std::int64_t>) override {}
  };
  lark::platform::Platform wired;
  wired.events = std::make_shared<Sink>();
  wired.desktop = std::make_shared<Desk>();
  // Wiring events and desktop turns on only menuEvents and launcherBadge. Preview, share, dragOut
  // and sizedPdfCapture each follow their own port, as the second round shows.
  auto caps = page_capabilities(wired);
  EXPECT_EQ(caps["menuEvents"], true);
  EXPECT_EQ(caps["launcherBadge"], true);
  EXPECT_EQ(caps["preview"], false);
  EXPECT_EQ(caps["titleBarInset"], false);
  wired.previewer = std::make_shared<lark::platform::FakePreviewer>();
  wired.share = std::make_shared<lark::platform::FakeSharePicker>();
  wired.drag_out = std::make_shared<lark::platform::FakeDragOut>();
  wired.pdf = std::make_shared<lark::platform::FakePdfPrinter>();
  caps = page_capabilities(wired);
  for (const char* key : {"preview", "share", "dragOut", "sizedPdfCapture"}) EXPECT_EQ(caps[key], true) << key;
}
