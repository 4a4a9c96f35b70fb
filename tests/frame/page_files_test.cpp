// The embedded page files: every built file is served byte for byte with its
// type, unknown paths are 404, and the content security policy travels with
// every file and matches the page's own.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "frame/config.h"
#include "frame/mime.h"
#include "frame/page_files.h"

namespace fs = std::filesystem;
using namespace lark::frame;

namespace {

// The file is read in binary mode, so the served bytes are compared exactly as they sit on disk.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the value of the first header whose name matches exactly, or an empty string, so an
// empty result means the header is absent.
std::string header(const PageResponse& r, std::string_view name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return {};
}

}  // namespace

// Each regular file under the built pages folder is looked up by "/" plus its relative path with
// forward slashes, for example assets/a.js becomes "/assets/a.js".
TEST(PageFiles, EveryBuiltFileIsServedByteIdenticalWithItsType) {
  const fs::path root = LARK_PACKED_PAGES_DIR;
  ASSERT_TRUE(fs::is_directory(root)) << root;
  std::size_t files = 0;
  for (const auto& de : fs::recursive_directory_iterator(root)) {
    if (!de.is_regular_file()) continue;
    ++files;
    const std::string path = "/" + fs::relative(de.path(), root).generic_string();
    const std::string want = read_file(de.path());
    SCOPED_TRACE(path);
    // The policy text is arbitrary here, because this test checks only the status, the body and
    // the type.
    const PageResponse r = serve_page(path, "policy");
    ASSERT_EQ(r.status, 200);
    EXPECT_TRUE(r.body == want) << "served bytes differ";
    EXPECT_EQ(r.content_type, content_type_for(mime_type_for_path(path)));
    const PackedFile* f = find_page_file(path);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->served_size, want.size());
    // stored_size is the compressed length, and the 64-byte margin lets a file that does not
    // compress grow slightly.
    EXPECT_LT(f->stored_size, want.size() + 64);
    unsigned char md[32];
    unsigned len = 0;
    // The table's sha256 must be the SHA-256 of the served bytes, not of the stored stream.
    EVP_Digest(want.data(), want.size(), md, &len, EVP_sha256(), nullptr);
    EXPECT_TRUE(std::equal(md, md + 32, f->sha256.begin()));
  }
  // The matching count and the strictly rising paths below together rule out extra or duplicate
  // entries in the table.
  EXPECT_EQ(packed_page_files().size(), files) << "the table holds exactly the built files";
  for (std::size_t i = 1; i < packed_page_files().size(); ++i)
    EXPECT_LT(packed_page_files()[i - 1].path, packed_page_files()[i].path) << "sorted and unique";
}

TEST(PageFiles, TheMainScriptsAndStylesHaveTheirTypes) {
  bool saw_html = false, saw_js = false;
  for (const auto& f : packed_page_files()) {
    // Only the last .html file seen decides saw_html, so every .html entry must be text/html for
    // it to stay true.
    if (f.path.ends_with(".html")) saw_html = (f.mime == "text/html");
    if (f.path.ends_with(".js")) {
      saw_js = true;
      EXPECT_EQ(f.mime, "text/javascript") << f.path;  // module scripts need a JavaScript type
    }
    if (f.path.ends_with(".css")) {
      EXPECT_EQ(f.mime, "text/css") << f.path;
    }
  }
  EXPECT_TRUE(saw_html);
  EXPECT_TRUE(saw_js);
  // The served type is content_type_for of the mime, which adds the UTF-8 charset to text types.
  EXPECT_EQ(serve_page("/index.html", "p").content_type, "text/html; charset=utf-8");
}

// "/" serves the same bytes as "/index.html", and every served file carries the given policy and
// nosniff.
TEST(PageFiles, RootIsIndexAndHeadersCarryThePolicy) {
  const PageResponse root = serve_page("/", "default-src 'self'");
  const PageResponse index = serve_page("/index.html", "default-src 'self'");
  ASSERT_EQ(root.status, 200);
  EXPECT_EQ(root.body, index.body);
  EXPECT_EQ(header(index, "Content-Security-Policy"), "default-src 'self'");
  EXPECT_EQ(header(index, "X-Content-Type-Options"), "nosniff");
  // Percent-encoded paths are decoded before the lookup.
  EXPECT_EQ(serve_page("/%69ndex.html", "p").status, 200);
}

// The lookup is exact and case-sensitive: it needs a leading slash, accepts no trailing or doubled
// slash and no dot segment, and rejects a NUL after decoding. A 404 carries no policy header.
TEST(PageFiles, UnknownPathsAre404) {
  for (const char* path : {"/nope", "", "/assets/", "/index.html/", "/INDEX.HTML", "index.html", "/index.html%00",
                           "/../index.html", "//index.html", "/__invoke"}) {
    SCOPED_TRACE(path);
    const PageResponse r = serve_page(path, "p");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(header(r, "Content-Security-Policy"), "");
    EXPECT_EQ(find_page_file(path), nullptr);
  }
}

// decompress_page_file succeeds only when the stream decodes to exactly served_size bytes. Asking
// for one byte more finds the stream ending early, and asking for one byte fewer finds output that
// does not fit.
TEST(PageFiles, ADamagedStreamIsNotServed) {
  const PackedFile& real = packed_page_files().front();
  PackedFile longer = real;
  longer.served_size = real.served_size + 1;  // the stream ends early
  EXPECT_FALSE(decompress_page_file(longer));
  PackedFile shorter = real;
  shorter.served_size = real.served_size - 1;  // the stream does not fit
  EXPECT_FALSE(decompress_page_file(shorter));
  const char garbage[] = "not a brotli stream at all";
  // Bytes that are not a brotli stream fail even with a plausible size.
  PackedFile junk{"/x", garbage, sizeof garbage, 100, "text/plain", {}};
  EXPECT_FALSE(decompress_page_file(junk));
  EXPECT_TRUE(decompress_page_file(real));
}

// The type comes from the extension regardless of case, as "/icon.SVG" shows. No extension, a name
// that is only a dot part, or an unknown extension gives application/octet-stream.
TEST(Mime, TypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-VrRQWg7v.js", "text/javascript"},
      {"/assets/pdf.worker.min-yatZIOMy.mjs", "text/javascript"},
      {"/assets/index-FG9syCRh.css", "text/css"},
      {"/standard_fonts/FoxitDingbats.pfb", "application/x-font-type1"},
      {"/standard_fonts/LiberationSans-Regular.ttf", "font/ttf"},
      {"/standard_fonts/LICENSE_FOXIT", "text/plain"},
      {"/standard_fonts/LICENSE_LIBERATION", "text/plain"},
      {"/icon.SVG", "image/svg+xml"},
      {"/a.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},
      {"/archive.larkspindle", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_type_for_path(path), type) << path;
  // Text types gain "; charset=utf-8" and other types pass through unchanged.
  EXPECT_EQ(content_type_for("text/css"), "text/css; charset=utf-8");
  EXPECT_EQ(content_type_for("image/png"), "image/png");
}

TEST(Csp, BasePolicyHasOurHostsAndNoAssetSource) {
  // The base policy is compared verbatim, and the test at the end of this file requires index.html
  // to carry the same text, so a change has to be made in both places.
  EXPECT_EQ(kBaseContentSecurityPolicy,
            "default-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self'; "
            "frame-src 'self' blob:; object-src blob:; media-src 'self' blob:; connect-src 'self' "
            "https://updates.larkspindle.app https://larkspindle.app https://www.larkspindle.app");
}

// content_security_policy adds one 'sha256-…' source to script-src for each file typed
// text/javascript, .js and .mjs alike, in table order. CSS and HTML entries add nothing.
TEST(Csp, ScriptHashesAreAddedToScriptSrcOnly) {
  std::array<std::uint8_t, 32> zero{};
  std::array<std::uint8_t, 32> ff;
  ff.fill(0xff);
  const PackedFile files[] = {
      {"/assets/a.css", "", 0, 0, "text/css", ff},
      {"/assets/index.js", "", 0, 0, "text/javascript", zero},
      {"/assets/worker.mjs", "", 0, 0, "text/javascript", ff},
      {"/index.html", "", 0, 0, "text/html", ff},
  };
  const std::string csp = content_security_policy(files);
  EXPECT_NE(csp.find("script-src 'self' 'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=' "
                     "'sha256-//////////////////////////////////////////8=';"),
            std::string::npos)
      << csp;
  // Looks for "sha256" after the semicolon that closes script-src and expects to find none.
  EXPECT_EQ(csp.find("sha256", csp.find(';', csp.find("script-src"))), std::string::npos) << "only in script-src";
  // With an empty table the result is the base policy exactly, with no trailing space.
  EXPECT_EQ(content_security_policy({}), kBaseContentSecurityPolicy);
}

// The served index.html holds the base policy without hashes in its meta tag, and the regex
// captures the content attribute.
TEST(Csp, ThePolicyStandsInTheServedIndexHtml) {
  const std::string html = serve_page("/index.html", "p").body;
  const std::regex meta(R"re(<meta\s+http-equiv="Content-Security-Policy"\s+content="([^"]*)")re");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, meta)) << "index.html has no policy";
  EXPECT_EQ(m[1].str(), kBaseContentSecurityPolicy);
}

TEST(Config, WindowAndIdentity) {
  const AppConfig c = build_app_config();
  EXPECT_EQ(c.product_name, "Larkspindle");
  EXPECT_EQ(c.window_title, "Larkspindle");
  EXPECT_EQ(c.version, "0.90.13");
  EXPECT_EQ(c.identifier, "app.tamrick.desktop");
  EXPECT_EQ(c.width, 1100);
  EXPECT_EQ(c.height, 780);
  EXPECT_EQ(c.min_width, 720);
  EXPECT_EQ(c.min_height, 560);
  EXPECT_EQ(c.start_url, "app://localhost/index.html");
  // The window's policy is the one built from the packed table, so it includes the script hashes.
  EXPECT_EQ(c.csp, content_security_policy(packed_page_files()));
}
