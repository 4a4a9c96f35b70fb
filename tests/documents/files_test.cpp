// Document file commands in a temporary vault, and the file-name rules.
#include "documents/files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <fstream>
#include <iterator>

#include "core/durable_file.h"
#include "core/path_text.h"
#include "documents/featured.h"
#include "support/test_vault.h"
#include "encrypted_files/blob.h"
#include "vault/session.h"

namespace lark::documents {
namespace {

namespace fs = std::filesystem;
using core::Json;
using lark::testing::OpenVault;
using lark::testing::TempDir;

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// Replaces any earlier contents.
void write_text(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}
// Sorted, so comparisons don't depend on the order the folder is listed in. A folder that can't be
// listed gives an empty list, because the error ends the loop.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) {
    out.push_back(it->path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The extension is matched without regard to case. Only the last extension counts, so .tar.gz and
// .pdf.exe are generic. A leading dot or a trailing dot gives no known type.
TEST(FileNames, MimeTypes) {
  struct Case {
    const char* name;
    const char* mime;
  } cases[] = {
      {"SCAN.PDF", "application/pdf"},  {"photo.JPEG", "image/jpeg"}, {"a.jpg", "image/jpeg"},
      {"a.png", "image/png"},           {"a.gif", "image/gif"},       {"a.bmp", "image/bmp"},
      {"a.Tif", "image/tiff"},          {"a.tiff", "image/tiff"},     {"a.webp", "image/webp"},
      {"a.heic", "image/heic"},         {"a.txt", "text/plain"},      {"a.rtf", "application/rtf"},
      {"a.doc", "application/msword"},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"archive.tar.gz", "application/octet-stream"}, {"noext", "application/octet-stream"},
      {".pdf", "application/octet-stream"},           {"a.", "application/octet-stream"},
      {"a.pdf.exe", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.name), c.mime) << c.name;
}

// Trailing slashes and "." are skipped. "..", the root, ".", an empty path and a name that is not
// UTF-8 all fall back to "file".
TEST(FileNames, OriginalNameIsTheLastPlainComponent) {
  struct Case {
    std::string path;
    std::string name;
  } cases[] = {
      {"/home/v/Scan.pdf", "Scan.pdf"}, {"rel/a b.txt", "a b.txt"}, {"/x/y/", "y"},  {"/x/y/.", "y"},
      {"./a.pdf", "a.pdf"},             {"/x/..", "file"},          {"/", "file"},  {".", "file"},
      {"", "file"},                     {"/x/\xff\xfe.pdf", "file"}, {"/x/\u00e9t\u00e9.pdf", "\u00e9t\u00e9.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(original_file_name(c.path), c.name) << c.path;
}

TEST(FileNames, ExportNamesStayWithin255BytesAndKeepTheExtension) {
  using P = std::pair<std::string, std::string>;
  // The split comes at the last dot, and a dot that starts the name is not an extension.
  EXPECT_EQ(split_extension("letter.pdf"), (P{"letter", ".pdf"}));
  EXPECT_EQ(split_extension("notes"), (P{"notes", ""}));
  EXPECT_EQ(split_extension(".profile"), (P{".profile", ""}));
  EXPECT_EQ(split_extension("a.tar.gz"), (P{"a.tar", ".gz"}));

  EXPECT_EQ(fit_file_name("letter", " (1)", ".pdf"), "letter (1).pdf");
  // A stem of two-byte characters is cut at a character boundary.
  std::string stem;
  // A 400-byte stem of 200 two-byte characters.
  for (int i = 0; i < 200; ++i) stem += "\u00e9";
  // The suffix and extension take 11 bytes, which leaves at most 244 bytes for the stem.
  std::string fitted = fit_file_name(stem, " (9999)", ".pdf");
  EXPECT_LE(fitted.size(), 255u);
  EXPECT_GE(fitted.size(), 254u);
  EXPECT_TRUE(fitted.ends_with(" (9999).pdf"));
  // An even stem length shows that no two-byte character was split.
  EXPECT_EQ((fitted.size() - std::string(" (9999).pdf").size()) % 2, 0u);
  // A giant "extension" is not kept whole.
  std::string huge_ext = "." + std::string(300, 'x');
  // A 301-byte extension is cut, so the name still ends at exactly 255 bytes.
  EXPECT_EQ(fit_file_name("a", "", huge_ext).size(), 255u);

  Document d;
  // With no original name, the title is used: '/' and '\' become '_', and ".bin" is added.
  d.title = "Rating / decision\\2021";
  EXPECT_EQ(export_file_name(d), "Rating _ decision_2021.bin");
  d.title = std::string("nul\0here", 8);
  EXPECT_EQ(export_file_name(d), "nulhere.bin");
  // A title of nothing but control characters leaves nothing, so "document" is used.
  d.title = "\x1b\u202e";
  EXPECT_EQ(export_file_name(d), "document.bin");
  // An original name is preferred over the title. Here only '/' is replaced, and the backslash
  // stays.
  d.original_filename = "a/b\\c.pdf";
  EXPECT_EQ(export_file_name(d), "a_b\\c.pdf");
  d.original_filename = "";
  // The leading dot is dropped so the exported file is not hidden.
  d.title = ".profile";
  EXPECT_EQ(export_file_name(d), "profile.bin");
}

// `v` is an open vault. `outside` holds sources and destinations outside the vault's folder.
class FilesTest : public ::testing::Test {
 protected:
  OpenVault v;
  TempDir outside;

  fs::path source(const std::string& name, const std::string& content) {
    fs::path p = outside / name;
    write_text(p, content);
    return p;
  }
  Json import(const fs::path& src, Json fields = {{"title", "Doc"}, {"category", "Other"}}) {
    return v.ok("import_document", {{"srcPath", src.string()}, {"new", fields}});
  }
  // File names in the vault's blobs folder.
  std::vector<std::string> blobs() { return names_in(v.dir / "blobs"); }
};

TEST_F(FilesTest, ImportStoresAnEncryptedBlobAndReadsItBack) {
  Json d = import(source("SCAN.PDF", "%PDF-1.7 hello"));
  EXPECT_EQ(d["originalFilename"], "SCAN.PDF");
  EXPECT_EQ(d["mimeType"], "application/pdf");
  EXPECT_EQ(d["fileSize"], 14);
  std::string rel = d["fileBlobPath"];
  EXPECT_EQ(rel.rfind("blobs/", 0), 0u);
  std::string raw = read_text(v.dir / rel);
  EXPECT_EQ(raw.size(), 14u + 32u);
  EXPECT_EQ(raw.find("hello"), std::string::npos);
  auto r = v.call("read_document_blob", {{"id", d["id"]}});
  ASSERT_TRUE(r.ok && r.is_bytes);
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), "%PDF-1.7 hello");

  // An empty file is a 32-byte blob.
  Json empty = import(source("empty.txt", ""));
  EXPECT_EQ(empty["fileSize"], 0);
  // Even an empty file is stored with the 32 extra bytes.
  EXPECT_EQ(fs::file_size(v.dir / empty["fileBlobPath"].get<std::string>()), 32u);
}

TEST_F(FilesTest, ImportEdgeCases) {
  import(source("kept.pdf", "x"));
  // A failed insert leaves no blob behind.
  Json e = v.err("import_document",
                 {{"srcPath", source("a.pdf", "x").string()}, {"new", {{"title", "  "}, {"category", "Other"}}}});
  // The blank title is refused after the source was read, yet only kept.pdf's blob remains.
  EXPECT_EQ(e["message"], "Title is required.");
  EXPECT_EQ(blobs().size(), 1u);
  e = v.err("import_document", {{"srcPath", (outside / "missing.pdf").string()}, {"new", {{"title", "t"}, {"category", "Other"}}}});
  EXPECT_EQ(e["kind"], "io");
  // The message carries the system's error text and number.
  EXPECT_EQ(e["message"], "Couldn't read file: No such file or directory (os error 2)");
  e = v.err("import_document", {{"srcPath", outside.path().string()}, {"new", {{"title", "t"}, {"category", "Other"}}}});
  EXPECT_EQ(e["message"], "Couldn't read file: it is a folder, not a file");
  EXPECT_EQ(blobs().size(), 1u);
  EXPECT_EQ(v.ok("document_count"), 1);
}

// A name that is not UTF-8 (an old archive's Latin-1 "é") reaches the commands
// as a file URI with its bytes escaped, and names the very same file.
TEST_F(FilesTest, PathsThatAreNotUtf8ArriveAsFileUris) {
  // 0xE9 alone is Latin-1 "é" and is not valid UTF-8.
  const fs::path folder = outside / "caf\xE9";
  fs::create_directory(folder);
  const fs::path src = folder / "r\xE9sum\xE9.pdf";
  write_text(src, "%PDF-1.4 old archive");
  const std::string src_uri = core::path_to_text(src.native());
  ASSERT_TRUE(src_uri.starts_with("file:///")) << src_uri;

  auto preview = v.call("read_source_preview", {{"srcPath", src_uri}});
  ASSERT_TRUE(preview.ok) << preview.json;
  EXPECT_EQ(std::string(preview.bytes.begin(), preview.bytes.end()), "%PDF-1.4 old archive");

  Json d = v.ok("import_document", {{"srcPath", src_uri}, {"new", {{"title", "R\u00e9sum\u00e9"}, {"category", "Other"}}}});
  // The original name is not UTF-8, so it falls back to "file", as original_file_name does.
  EXPECT_EQ(d["originalFilename"], "file");
  EXPECT_EQ(d["fileSize"], 20);

  // Destinations inside such a folder are written under their exact names; the
  // answers give them in the same form.
  const std::string dest_uri = core::path_to_text((folder / "copy \xE9.pdf").native());
  // The answer repeats the destination in the URI form it was given.
  EXPECT_EQ(v.ok("export_document", {{"id", d["id"]}, {"destPath", dest_uri}}), dest_uri);
  EXPECT_EQ(read_text(folder / "copy \xE9.pdf"), "%PDF-1.4 old archive");
  // A plain-text subfolder name is appended to the folder's URI, and export_documents creates that
  // subfolder.
  const std::string dir_uri = core::path_to_text(folder.native()) + "/Larkspindle Export";
  EXPECT_EQ(v.ok("export_documents", {{"ids", {d["id"]}}, {"destDir", dir_uri}}),
            Json::array({core::path_to_text((folder / "Larkspindle Export" / "file").native())}));
  EXPECT_EQ(read_text(folder / "Larkspindle Export" / "file"), "%PDF-1.4 old archive");
}

TEST_F(FilesTest, ReadAndExportNeedAStoredFile) {
  // A document created without a source has no stored file.
  Json d = v.ok("create_document", {{"new", {{"title", "paper only"}, {"category", "Other"}}}});
  Json no_file = {{"kind", "io"}, {"message", "Document has no stored file."}};
  EXPECT_EQ(v.err("read_document_blob", {{"id", d["id"]}}), no_file);
  EXPECT_EQ(v.err("export_document", {{"id", d["id"]}, {"destPath", (outside / "x").string()}}), no_file);
  EXPECT_EQ(v.err("read_document_blob", {{"id", 999}})["message"], "Document not found.");
}

TEST_F(FilesTest, PreviewIsBoundedAt50MiB) {
  fs::path big = outside / "big.bin";
  write_text(big, "");
  // A sparse file of exactly the limit, so the disk is not filled.
  fs::resize_file(big, MAX_PREVIEW_BYTES);
  auto r = v.call("read_source_preview", {{"srcPath", big.string()}});
  ASSERT_TRUE(r.ok) << r.json;
  EXPECT_EQ(r.bytes.size(), MAX_PREVIEW_BYTES);
  // Frees the 50 MiB reply before the next call.
  r = {};
  fs::resize_file(big, MAX_PREVIEW_BYTES + 1);
  EXPECT_EQ(v.err("read_source_preview", {{"srcPath", big.string()}}),
            (Json{{"kind", "validation"}, {"message", "File too large to preview."}}));
  EXPECT_EQ(v.err("read_source_preview", {{"srcPath", (outside / "nope").string()}})["message"],
            "Couldn't read file: No such file or directory (os error 2)");
  EXPECT_TRUE(blobs().empty());  // nothing is stored
}

TEST_F(FilesTest, ExportDocumentWritesOrReplacesTheChosenPath) {
  Json d = import(source("a.txt", "first"));
  fs::path dest = outside / "out.txt";
  write_text(dest, "old contents");
  EXPECT_EQ(v.ok("export_document", {{"id", d["id"]}, {"destPath", dest.string()}}), dest.string());
  EXPECT_EQ(read_text(dest), "first");
  Json e = v.err("export_document", {{"id", d["id"]}, {"destPath", (outside / "no/such/dir/x").string()}});
  EXPECT_EQ(e["message"], "Couldn't write file: No such file or directory (os error 2)");
}

// Exports write whole aligned blocks past the page cache and the rest through
// it: every size around the block and piece boundaries comes out whole.
TEST_F(FilesTest, ExportedCopiesAreWholeAtEverySize) {
  // Sizes one below, at and one above 4096, and around and past 1 MiB.
  for (std::size_t n : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{4097},
                        std::size_t{(1u << 20) - 16}, std::size_t{1u << 20}, std::size_t{(1u << 20) + 17},
                        std::size_t{(3u << 20) + 4096}}) {
    SCOPED_TRACE(n);
    std::string content(n, '\0');
    // The pattern shifts with each 4096-byte block, so a block written in the wrong place shows up
    // as a mismatch.
    for (std::size_t i = 0; i < n; ++i) content[i] = static_cast<char>('a' + (i * 31 + i / 4096) % 26);
    Json d = import(source("size.bin", content));
    const fs::path dest = outside / "size-copy.bin";
    EXPECT_EQ(v.ok("export_document", {{"id", d["id"]}, {"destPath", dest.string()}}), dest.string());
    // EXPECT_TRUE on == keeps a failure from printing megabytes of both strings.
    EXPECT_TRUE(read_text(dest) == content);
  }
}

TEST_F(FilesTest, ATamperedBlobIsNeverExposed) {
  Json d = import(source("a.txt", std::string(5000, 'z')));
  fs::path blob = v.dir / d["fileBlobPath"].get<std::string>();
  std::string raw = read_text(blob);
  // Flipping one bit of the stored blob makes decryption fail for every reader below.
  raw[100] ^= 1;
  write_text(blob, raw);
  fs::path out = outside / "out";
  fs::create_directories(out);
  Json e = v.err("export_document", {{"id", d["id"]}, {"destPath", (out / "x.txt").string()}});
  EXPECT_EQ(e, (Json{{"kind", "crypto"}, {"message", "Decryption failed: blob corrupt or key mismatch."}}));
  e = v.err("export_documents", {{"ids", {d["id"]}}, {"destDir", out.string()}});
  EXPECT_EQ(e["kind"], "crypto");
  // A failed export leaves the destination folder empty.
  EXPECT_EQ(names_in(out), std::vector<std::string>{});  // no partial file, no temporary, no claimed name
  EXPECT_EQ(v.err("read_document_blob", {{"id", d["id"]}})["kind"], "crypto");
}

// a and b share an original name. paper has no file, so it is left out of the answer.
TEST_F(FilesTest, ExportDocumentsPicksFreeNames) {
  Json a = import(source("letter.pdf", "one"));
  Json b = import(source("letter.pdf", "two"));
  Json paper = v.ok("create_document", {{"new", {{"title", "paper"}, {"category", "Other"}}}});
  Json titled = v.ok("create_document", {{"new", {{"title", "Rating / 2021"}, {"category", "Other"}}}});
  {
    // Give the titled document a file but no original name.
    auto ctx = get_vault_context(v.services.state);
    // write_blob_file encrypts with the session key and returns a path relative to the vault,
    // which is stored in the row.
    std::string rel = vault::write_blob_file(ctx.data_dir, ctx.key.span(), std::vector<std::uint8_t>{'t'});
    v.db().prepare("UPDATE documents SET file_blob_path = ?1 WHERE id = ?2").bind(1, rel).bind(2, titled["id"].get<std::int64_t>()).run();
  }
  fs::path dir = outside / "new" / "folder";
  Json paths = v.ok("export_documents", {{"ids", {a["id"], paper["id"], b["id"], titled["id"]}}, {"destDir", dir.string()}});
  // The second letter.pdf gets " (1)". The titled one takes its title, with '/' made '_', plus
  // ".bin".
  EXPECT_EQ(paths, Json::array({(dir / "letter.pdf").string(), (dir / "letter (1).pdf").string(),
                                (dir / "Rating _ 2021.bin").string()}));
  EXPECT_EQ(read_text(dir / "letter.pdf"), "one");
  EXPECT_EQ(read_text(dir / "letter (1).pdf"), "two");
  EXPECT_EQ(read_text(dir / "Rating _ 2021.bin"), "t");

  // An unknown id in the middle: the files before it stay, the error is the answer.
  fs::path dir2 = outside / "second";
  // Ids are handled in order. a is written before 999 fails, and b is never reached.
  Json e = v.err("export_documents", {{"ids", {a["id"], 999, b["id"]}}, {"destDir", dir2.string()}});
  EXPECT_EQ(e["message"], "Document not found.");
  EXPECT_EQ(names_in(dir2), std::vector<std::string>{"letter.pdf"});
}

// Exported names never hide the file, carry terminal or direction controls,
// or collide: hostile names come out safe and distinct, good names unchanged.
TEST_F(FilesTest, ExportedNamesAreSafeAndDistinct) {
  // Order matters. "bashrc" comes after ".bashrc", which is already exported as "bashrc", so it
  // gets " (1)", and "report.pdf" likewise. ".." leaves nothing, so the title and ".bin" are used.
  struct Case {
    std::string original;  // as stored
    std::string exported;
  } cases[] = {
      {".bashrc", "bashrc"},
      {"bashrc", "bashrc (1)"},
      {"a\x1b[31mb.pdf", "a[31mb.pdf"},
      {"\u202e" "fdp.exe", "fdp.exe"},
      {"csi\xc2\x9b" "2J.pdf", "csi2J.pdf"},
      {"\u2066report\u2069.pdf", "report.pdf"},
      {"two\u2028lines\u2029.pdf", "twolines.pdf"},  // shown as line breaks
      {"report.pdf", "report (1).pdf"},
      {"new\nline.pdf", "newline.pdf"},
      {"..", "Untitled.bin"},  // nothing left: the title's rule
      {"r\u00e9sum\u00e9 \u5c65\u6b74\u66f8.pdf", "r\u00e9sum\u00e9 \u5c65\u6b74\u66f8.pdf"},
  };
  Json ids = Json::array();
  for (const auto& c : cases) {
    // Each source holds its own original name, so every exported file shows which document it came
    // from.
    Json d = import(source("src.bin", c.original), {{"title", "Untitled"}, {"category", "Other"}});
    // The stored name is set in the row directly, so import's own name rules don't alter it.
    v.db().prepare("UPDATE documents SET original_filename = ?1 WHERE id = ?2").bind(1, c.original).bind(2, d["id"].get<std::int64_t>()).run();
    ids.push_back(d["id"]);
  }
  const fs::path dir = outside / "export";
  Json paths = v.ok("export_documents", {{"ids", ids}, {"destDir", dir.string()}});
  ASSERT_EQ(paths.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].exported);
    EXPECT_EQ(paths[i], (dir / cases[i].exported).string());
    EXPECT_EQ(read_text(dir / cases[i].exported), cases[i].original) << "each file holds its own document";
  }
  EXPECT_EQ(names_in(dir).size(), std::size(cases));
}

TEST_F(FilesTest, TheLastResortNameNeverOverwrites) {
  Json a = import(source("a.pdf", "new"));
  fs::path dir = outside / "full";
  fs::create_directories(dir);
  write_text(dir / "a.pdf", "mine");
  // Every numbered name from 1 to 9999 is taken, so the numbered names run out.
  for (int n = 1; n <= 9999; ++n) write_text(dir / ("a (" + std::to_string(n) + ").pdf"), "");
  Json paths = v.ok("export_documents", {{"ids", {a["id"]}}, {"destDir", dir.string()}});
  // When all numbered names are taken, " (dup)" is used.
  EXPECT_EQ(paths, Json::array({(dir / "a (dup).pdf").string()}));
  EXPECT_EQ(read_text(dir / "a (dup).pdf"), "new");
  write_text(dir / "a (dup).pdf", "also mine");
  // Once " (dup)" is taken too, the export fails with "File exists" instead of overwriting
  // anyone's file.
  Json e = v.err("export_documents", {{"ids", {a["id"]}}, {"destDir", dir.string()}});
  EXPECT_EQ(e["kind"], "io");
  EXPECT_NE(e["message"].get<std::string>().find("File exists"), std::string::npos) << e;
  EXPECT_EQ(read_text(dir / "a (dup).pdf"), "also mine");
  EXPECT_EQ(read_text(dir / "a.pdf"), "mine");
}

TEST_F(FilesTest, LongOriginalNamesAreCutToFit) {
  std::string stem;
  // 83 × 3 = 249 bytes, and ".pdf" brings that to 253. The second copy's " (1)" would make 257, so
  // its stem is cut.
  for (int i = 0; i < 83; ++i) stem += "€";  // three bytes each: 249 bytes
  Json a = import(source(stem + ".pdf", "x"));
  Json b = import(source(stem + ".pdf", "y"));
  fs::path dir = outside / "long";
  Json paths = v.ok("export_documents", {{"ids", {a["id"], b["id"]}}, {"destDir", dir.string()}});
  ASSERT_EQ(paths.size(), 2u);
  std::string second = fs::path(paths[1].get<std::string>()).filename().string();
  EXPECT_LE(second.size(), 255u);
  EXPECT_TRUE(second.ends_with(" (1).pdf"));
  EXPECT_EQ(read_text(paths[1].get<std::string>()), "y");
}

TEST_F(FilesTest, DeleteRemovesRowFileAndFeaturedEntry) {
  Json a = import(source("a.txt", "x"));
  Json b = import(source("b.txt", "y"));
  v.ok("toggle_featured_document", {{"id", a["id"]}});
  v.ok("toggle_featured_document", {{"id", b["id"]}});
  // A delete that removes everything answers null.
  EXPECT_EQ(v.ok("delete_document", {{"id", a["id"]}}), nullptr);
  EXPECT_FALSE(fs::exists(v.dir / a["fileBlobPath"].get<std::string>()));
  EXPECT_EQ(read_featured_ids(v.db()), std::vector<std::int64_t>{b["id"].get<std::int64_t>()});
  // The second delete finds no row and fails as a validation error.
  EXPECT_EQ(v.err("delete_document", {{"id", a["id"]}}), (Json{{"kind", "validation"}, {"message", "Document not found."}}));
  // A blob already gone is no error.
  fs::remove(v.dir / b["fileBlobPath"].get<std::string>());
  // A blob already gone does not stop the delete.
  EXPECT_EQ(v.ok("delete_document", {{"id", b["id"]}}), nullptr);
  EXPECT_EQ(v.ok("document_count"), 0);
}

// The row's deletion and the featured list's rewrite commit together: when
// the rewrite fails, the document is still there, still featured, with its
// file, and no other document ever takes its pin.
TEST_F(FilesTest, DeleteChangesTheRowAndTheFeaturedListTogether) {
  Json a = import(source("a.txt", "x"));
  Json b = import(source("b.txt", "y"));
  v.ok("toggle_featured_document", {{"id", b["id"]}});
  // A temporary trigger aborts any update of the featured_docs meta row, making the featured
  // list's rewrite fail.
  v.db().exec(
      "CREATE TEMP TRIGGER fail_featured BEFORE UPDATE ON app_meta WHEN NEW.key = 'featured_docs' "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END");
  // The failed rewrite rolls the row's deletion back too, and the file is kept.
  EXPECT_EQ(v.err("delete_document", {{"id", b["id"]}})["kind"], "database");
  EXPECT_EQ(v.ok("document_count"), 2);
  EXPECT_TRUE(fs::exists(v.dir / b["fileBlobPath"].get<std::string>()));
  EXPECT_EQ(read_featured_ids(v.db()), std::vector<std::int64_t>{b["id"].get<std::int64_t>()});

  v.db().exec("DROP TRIGGER fail_featured");
  v.ok("delete_document", {{"id", b["id"]}});
  Json c = import(source("c.txt", "z"));
  EXPECT_EQ(c["id"], b["id"]) << "the next document takes the largest id again";
  EXPECT_TRUE(read_featured_ids(v.db()).empty());
  (void)a;
}

// A file that cannot be removed does not make a deleted document look
// undeleted: the answer says the document went and its file is left for the
// clean-up after the next unlock, which then removes it.
TEST_F(FilesTest, DeleteWhoseFileCannotBeRemovedSaysSo) {
  Json a = import(source("a.txt", "x"));
  Json b = import(source("b.txt", "y"));
  v.ok("toggle_featured_document", {{"id", a["id"]}});
  const fs::path file = v.dir / a["fileBlobPath"].get<std::string>();
  // Every unlink fails with EACCES, while other file operations are left as they are.
  struct ReadOnlyFolder : core::FileOps {
    int unlink(const char*) override { return errno = EACCES, -1; }
  } read_only;
  Json answer;
  {
    // The replacement file operations apply only while `scope` lives.
    core::ScopedFileOps scope(read_only);
    answer = v.ok("delete_document", {{"id", a["id"]}});
  }
  // The answer is FILE_LEFT_AFTER_DELETE instead of null.
  EXPECT_EQ(answer, std::string(FILE_LEFT_AFTER_DELETE));
  EXPECT_EQ(v.ok("list_documents", {{"filter", Json::object()}}).size(), 1u);
  EXPECT_EQ(v.err("get_document", {{"id", a["id"]}})["message"], "Document not found.");
  EXPECT_TRUE(read_featured_ids(v.db()).empty());
  EXPECT_TRUE(fs::exists(file));

  // The clean-up that runs at unlock removes exactly the file left behind.
  vault::remove_orphan_blobs(v.db(), v.dir.path(), v.session().key.span(), fs::file_time_type::clock::now() + std::chrono::hours(1));
  // The orphan clean-up removes a's blob and leaves b's.
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(blobs(), std::vector<std::string>{fs::path(b["fileBlobPath"].get<std::string>()).filename().string()});
}

TEST_F(FilesTest, DeleteNeverRemovesAFolder) {
  Json d = import(source("a.txt", "x"));
  // The row points at the blobs folder itself rather than at a file.
  v.db().prepare("UPDATE documents SET file_blob_path = 'blobs' WHERE id = ?1").bind(1, d["id"].get<std::int64_t>()).run();
  // A path that is a folder is not removed; the answer says the file was left.
  EXPECT_EQ(v.ok("delete_document", {{"id", d["id"]}}), std::string(FILE_LEFT_AFTER_DELETE));
  EXPECT_TRUE(fs::is_directory(v.dir / "blobs"));
  // The folder and its one blob, a's, are still there.
  EXPECT_EQ(blobs().size(), 1u);
  EXPECT_EQ(v.ok("document_count"), 0);  // the row is gone all the same
}

TEST_F(FilesTest, LockedVaultRefusesEveryFileCommand) {
  fs::path src = source("a.txt", "x");
  // Locks by hand: the connection is dropped and the key cleared.
  v.session().conn.reset();
  v.session().key.clear();
  Json locked = {{"kind", "locked"}, {"message", "The vault is locked."}};
  EXPECT_EQ(v.err("import_document", {{"srcPath", src.string()}, {"new", {{"title", "t"}, {"category", "Other"}}}}), locked);
  EXPECT_EQ(v.err("read_document_blob", {{"id", 1}}), locked);
  EXPECT_EQ(v.err("read_source_preview", {{"srcPath", src.string()}}), locked);
  EXPECT_EQ(v.err("export_document", {{"id", 1}, {"destPath", (outside / "o").string()}}), locked);
  EXPECT_EQ(v.err("export_documents", {{"ids", {1}}, {"destDir", (outside / "o").string()}}), locked);
  EXPECT_EQ(v.err("delete_document", {{"id", 1}}), locked);
  // No command wrote anything to the vault.
  EXPECT_TRUE(blobs().empty());
}

}  // namespace
}  // namespace lark::documents
