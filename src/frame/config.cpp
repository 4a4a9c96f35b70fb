// Assembling the application configuration and its content security policy.
#include "frame/config.h"

#include "core/base64.h"

namespace lark::frame {

namespace {

// The suffix match is case-sensitive, so "x.JS" is not hashed.
bool is_script(std::string_view path) { return path.ends_with(".js") || path.ends_with(".mjs"); }

}  // namespace

std::string content_security_policy(std::span<const PackedFile> files) {
  std::string hashes;
  for (const auto& f : files)
    if (is_script(f.path)) hashes += " 'sha256-" + core::base64_encode(f.sha256) + "'";
  std::string csp(kBaseContentSecurityPolicy);
  static constexpr std::string_view kScriptSrc = "script-src 'self'";
  const auto at = csp.find(kScriptSrc);
  // The hashes go right after "script-src 'self'", before the ';'. If the base policy lacks that
  // exact text, the hashes are dropped and the base policy is returned unchanged.
  if (at != std::string::npos) csp.insert(at + kScriptSrc.size(), hashes);
  return csp;
}

AppConfig build_app_config() {
  AppConfig c;
  c.product_name = std::string(kProductName);
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.window_title = std::string(kProductName);
  c.width = kWindowWidth;
  c.height = kWindowHeight;
  c.min_width = kWindowMinWidth;
  c.min_height = kWindowMinHeight;
  c.start_url = std::string(kStartUrl);
  c.csp = content_security_policy(packed_page_files());
  return c;
}

}  // namespace lark::frame
