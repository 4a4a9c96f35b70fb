// The application's fixed description: identity, the window, the page's origin
// and its content security policy.
//
// Everything here is data decided at build time; build_app_config() assembles
// the one value the frame reads at start-up and never changes afterwards.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "frame/page_assets.h"

namespace lark::frame {

inline constexpr std::string_view kProductName = "Larkspindle";
inline constexpr std::string_view kVersion = "0.90.13";
inline constexpr std::string_view kIdentifier = "app.tamrick.desktop";
inline constexpr std::string_view kPackageName = "larkspindle";
inline constexpr std::string_view kDescription =
    "Local-first, encrypted vault for veterans' claims documents, symptom journal, and appointments.";

inline constexpr std::string_view kWindowLabel = "main";
inline constexpr int kWindowWidth = 1100;
inline constexpr int kWindowHeight = 780;
inline constexpr int kWindowMinWidth = 720;
inline constexpr int kWindowMinHeight = 560;

// The page is served under our own scheme with a host: app://localhost/.
inline constexpr std::string_view kScheme = "app";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "app://localhost";
inline constexpr std::string_view kStartUrl = "app://localhost/index.html";

// The maker's site (update feed, rates pack) and the product's site.
inline constexpr std::string_view kMakerHost = "updates.larkspindle.app";
inline constexpr std::string_view kProductHost = "larkspindle.app";
inline constexpr std::string_view kProductWwwHost = "www.larkspindle.app";

// The content security policy as it stands in the page's index.html.
inline constexpr std::string_view kBaseContentSecurityPolicy =
    "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "frame-src 'self' blob:; object-src blob:; media-src 'self' blob:; "
    "connect-src 'self' https://updates.larkspindle.app https://larkspindle.app https://www.larkspindle.app";

// The policy sent with every page file: the base policy with one
// 'sha256-<base64>' source per script file among `files` added to script-src
// (files ending in ".js" or ".mjs", in table order).
std::string content_security_policy(std::span<const PackedFile> files);

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string window_title;
  int width = 0, height = 0, min_width = 0, min_height = 0;
  std::string start_url;
  std::string csp;  // the header form, with the script hashes
};

// The whole configuration, built from the constants above and the page files.
AppConfig build_app_config();

}  // namespace lark::frame
