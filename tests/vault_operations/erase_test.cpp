// Erase and removable items: the protected-folder rule on a fake home,
// link-safe removal, and the three vault layouts.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/app_env.h"
#include "support/files.h"
#include "support/memory_keyring.h"
#include "support/temp_dir.h"
#include "encrypted_files/blob.h"
#include "vault_operations/erase.h"
#include "file_safety/location.h"
#include "file_safety/removal.h"
#include "vault/schema.h"
#include "vault/session.h"
#include "vault/signin.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using lark::testing::ScopedEnv;
using lark::testing::slurp;
using lark::testing::spill;

// Builds protected places for a fake home from the given mounts, with Dokumente and Bilder passed
// as localised user folders and .config, .local/share and .cache passed as base folders, so no
// test reads the real home or system mounts.
ProtectedPlaces fake_places(const fs::path& home, std::vector<fs::path> mounts = {}) {
  return protected_places_from(home, {home / "Dokumente", home / "Bilder"},
                               {home / ".config", home / ".local/share", home / ".cache"}, std::move(mounts));
}

// Each case is judged by is_deletable_folder from its path text alone; nothing in it exists on
// disk yet. The table shows that a folder is refused when it is any of these: relative, empty,
// holding "." or "..", the home itself, anything above it, a mount point, anything above one, or a
// user or base folder in any letter case. Documents, Desktop and Downloads are refused even though
// only Dokumente and Bilder were passed in.
TEST(ProtectedFolders, TableOnAFakeHome) {
  testing::TempDir tmp;
  const fs::path root = tmp.path();
  const fs::path home = root / "home" / "vet";
  const auto places = fake_places(home, {root / "mnt" / "usb"});
  const std::string h = home.string();
  // One path text and whether deletion must be allowed for it.
  struct Case {
    std::string path;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"", false},
      {"/", false},
      {"./Documents", false},
      {"Documents", false},
      {h, false},
      {h + "/", false},
      {h + "//", false},
      {h + "/Documents", false},
      {h + "/Documents/", false},
      {h + "//Documents", false},
      {h + "/./Documents", false},
      {h + "/DOCUMENTS", false},
      {h + "/documents", false},
      {h + "/Dokumente", false},  // the localised user folder
      {h + "/dokumente", false},
      {h + "/Bilder", false},
      {h + "/.config", false},
      {h + "/.local", false},
      {h + "/.local/share", false},
      {h + "/.cache", false},
      {h + "/Desktop", false},
      {h + "/Downloads", false},
      {h + "/exports/../Documents", false},
      {h + "/exports/..", false},
      {(root / "home").string(), false},  // above the home folder
      {root.string(), false},
      {(root / "mnt" / "usb").string(), false},  // a mount point
      {(root / "mnt").string(), false},          // above one
      {(root / "mnt" / "usb" / "exports").string(), true},
      {h + "/exports", true},
      {h + "/Documents/Larkspindle export", true},
      {h + "/.local/share/app.tamrick.desktop", true},
      {h + "/.cache/app.tamrick.desktop", true},
  };
  // The path is quoted in the message so the empty-string case can be told apart on failure.
  for (const auto& c : cases) EXPECT_EQ(is_deletable_folder(c.path, places), c.allowed) << "'" << c.path << "'";

  // The real-directory test: links, and a link on the way that leads home.
  fs::create_directories(home / "Documents");
  fs::create_directories(home / "exports");
  // exports-link is a link to an allowed folder, and it must still be refused as a link.
  fs::create_symlink(home / "exports", home / "exports-link");
  // home-link makes root/home-link/Documents lead to the protected home/Documents through a link
  // in the middle of the path.
  fs::create_symlink(home, root / "home-link");
  spill(home / "file.txt", "x");
  EXPECT_TRUE(is_deletable_dir(home / "exports", places));
  EXPECT_FALSE(is_deletable_dir(home / "exports-link", places));
  EXPECT_FALSE(is_deletable_dir(root / "home-link" / "Documents", places));
  // A regular file is refused, and so is a path that does not exist.
  EXPECT_FALSE(is_deletable_dir(home / "file.txt", places));
  EXPECT_FALSE(is_deletable_dir(home / "missing", places));
}

// XDG_CACHE_HOME points outside the given home, so the refusal of elsewhere-cache proves that
// protected_places takes the cache base from the environment and not only from the home path.
TEST(ProtectedFolders, SessionPlacesHoldTheBaseFoldersAndMounts) {
  testing::TempDir tmp;
  ScopedEnv cache("XDG_CACHE_HOME", (tmp.path() / "elsewhere-cache").string());
  auto places = protected_places(tmp.path() / "home");
  EXPECT_FALSE(is_deletable_folder(tmp.path() / "elsewhere-cache", places));
  EXPECT_FALSE(is_deletable_folder(tmp.path() / "home" / ".config", places));
  EXPECT_FALSE(is_deletable_folder("/proc", places));  // a mount point of every Linux system
}

// The tree mixes plain files, links pointing outside it, and a read-only folder that holds a
// read-only file. Removal must still succeed and must leave the link targets untouched.
TEST(Removal, NeverFollowsLinksAndCountsSizes) {
  testing::TempDir tmp;
  const fs::path outside = tmp.path() / "precious";
  fs::create_directories(outside);
  spill(outside / "keep.txt", "mine");
  const fs::path tree = tmp.path() / "tree";
  fs::create_directories(tree / "a" / "b");
  spill(tree / "a" / "b" / "f.bin", std::string(1000, 'x'));
  spill(tree / "top.txt", "12345");
  fs::create_symlink(outside, tree / "a" / "dir-link");
  fs::create_symlink(outside / "keep.txt", tree / "file-link");
  // Mode 0555 on ro and 0444 on locked.txt make removal need more than plain unlinks, and
  // remove_tree must still report no failure.
  fs::create_directories(tree / "ro");
  spill(tree / "ro" / "locked.txt", "r");
  ::chmod((tree / "ro" / "locked.txt").c_str(), 0444);
  ::chmod((tree / "ro").c_str(), 0555);

  // 1000 + 5 + 1 = 1006: f.bin, top.txt and locked.txt. The 4 bytes of keep.txt reached through
  // either link are not counted.
  EXPECT_EQ(folder_size(tree), 1006u);  // links count nothing
  EXPECT_EQ(folder_size(tmp.path() / "missing"), 0u);
  RemovalFailures failures;
  EXPECT_TRUE(remove_tree(tree, failures));
  // gtest streams the message only when the expectation fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(failures.empty()) << failures.front().first << ": " << failures.front().second;
  // symlink_status is used so that even a dangling link left at the root would count as still
  // present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  EXPECT_EQ(slurp(outside / "keep.txt"), "mine");

  // A missing path is a failure; removing a link removes only the link.
  EXPECT_FALSE(remove_tree(tmp.path() / "missing", failures));
  // Failures accumulate across calls: the list was empty, and the missing path adds exactly one
  // entry.
  EXPECT_EQ(failures.size(), 1u);
  fs::create_symlink(outside, tmp.path() / "link");
  // Removing a path that is itself a link to a folder succeeds and leaves keep.txt in place.
  EXPECT_TRUE(remove_tree(tmp.path() / "link", failures));
  EXPECT_EQ(slurp(outside / "keep.txt"), "mine");
}

// is_vault_own_name must accept the database with its WAL and SHM files, the metadata and its
// temporaries, blobs, aux, the status file, and the safety and staging names. It must reject
// near-misses such as vault.db.bak and blobs2.
TEST(Removal, OwnNamesOfTheVaultAndOfBackups) {
  for (const char* own : {"vault.db", "vault.db-wal", "vault.db-shm", "vault.meta.json", "vault.meta.json.new", "blobs", "aux",
                          "auto-backup-status.txt", "pre-restore-2024-05-01T10-20-30Z", ".auto-backup-staging-3.tmp",
                          "pre-password-change-2024-05-01T10-20-30Z.tamrick", ".vault.meta.json.0a1b.tmp"}) {
    EXPECT_TRUE(is_vault_own_name(own)) << own;
  }
  // These are near-misses and the user's own names, none of which erase may take as the vault's.
  for (const char* other : {"taxes.pdf", "vault.db.bak", "blobs2", "notes"}) EXPECT_FALSE(is_vault_own_name(other)) << other;
  // Backup names count with either extension and with the .tmp suffix of a copy in progress.
  for (const char* ours : {"larkspindle-auto-2024-05-01T10-20-30Z-002.larkspindle", "tamrick-auto-x.tamrick",
                           "larkspindle-auto-2024-05-01T10-20-30Z-002.larkspindle.tmp"}) {
    EXPECT_TRUE(is_our_backup_file(ours)) << ours;
  }
  // A wrong extension, a missing auto prefix, or a stray high byte in the name each make a file
  // the user's.
  for (const char* other : {"larkspindle-auto-x.zip", "my-backup.larkspindle", "larkspindle-auto-\xff.tamrick"}) {
    EXPECT_FALSE(is_our_backup_file(other)) << other;
  }
}

// A fake home with the program's folders under it, a vault with one document
// and a saved sign-in.
class EraseFixture : public ::testing::Test {
 protected:
  // tmp_ is declared before home_, so home_ can be built from tmp_.path(). The ScopedEnv members
  // then point HOME and the XDG folders into the fake home for the whole test.
  EraseFixture()
      : home_(tmp_.path() / "home"),
        home_env_("HOME", home_.string()),
        data_env_("XDG_DATA_HOME", (home_ / ".local/share").string()),
        cache_env_("XDG_CACHE_HOME", (home_ / ".cache").string()) {
    fs::create_directories(home_ / "Documents");
    // Erase sees only the fake places; reset_session_ui counts its calls so each test can check
    // the UI is reset exactly once.
    env_.places = [](const fs::path& h) { return fake_places(h); };
    env_.keyring = &keyring_;
    env_.reset_session_ui = [this] { ++ui_resets_; };
  }

  // With nullopt the vault lands in the application folder; otherwise it lands in the chosen
  // folder. Each vault gets one blob, a saved sign-in in keyring_, and web-view data plus a
  // 100-byte cache file that the listing reports as residue.
  void make_vault(const std::optional<fs::path>& dir) {
    setup_vault(state_, "master password", dir ? std::optional<std::string>(dir->string()) : std::nullopt);
    vault_ = *state_.session.data_dir;
    const std::uint8_t doc[] = {1, 2, 3};
    write_blob_file(vault_, state_.session.key.span(), doc);
    write_saved_signin(get_app_folder(), keyring_, "master password");
    fs::create_directories(web_view_data_folder());
    spill(web_view_data_folder() / "localstorage.sqlite3", "prefs");
    fs::create_directories(web_view_cache_folder());
    spill(web_view_cache_folder() / "cache.bin", std::string(100, 'c'));
  }

  // Keyed by item id; an id listed twice would keep only its last entry.
  std::map<std::string, core::Json> items(const std::vector<std::string>& exports = {}) {
    std::map<std::string, core::Json> out;
    for (const auto& i : list_removable_items(state_, exports, env_)) out[i.id] = i.to_json();
    return out;
  }

  // Looks only at the deleted lines; refusals are in r.failed.
  bool has_line(const EraseReport& r, const std::string& line) {
    return std::find(r.deleted.begin(), r.deleted.end(), line) != r.deleted.end();
  }

  lark::testing::FastKdf kdf_;
  testing::TempDir tmp_;
  fs::path home_;
  ScopedEnv home_env_;
  ScopedEnv data_env_;
  ScopedEnv cache_env_;
  lark::testing::MemoryKeyring keyring_;
  EraseEnvironment env_;
  int ui_resets_ = 0;
  AppState state_;
  fs::path vault_;
};

// Because the vault shares the application folder with the settings, there is no separate settings
// item, and the vault note mentions the keyring.
TEST_F(EraseFixture, VaultInTheApplicationFolder) {
  make_vault(std::nullopt);
  const fs::path app = get_app_folder();
  ASSERT_EQ(vault_, app);
  auto listed = items();
  ASSERT_EQ(listed.size(), 2u);  // the vault with the settings, and the web view's cache
  EXPECT_EQ(listed["vault"]["label"], "Your vault and settings");
  EXPECT_EQ(listed["vault"]["kind"], "core");
  EXPECT_TRUE(listed["vault"]["note"].get<std::string>().ends_with(
      " Your saved sign-in key is removed from the system keyring too."));
  // The residue reports exactly the 100 bytes of cache.bin written by make_vault.
  EXPECT_EQ(listed["residue"]["bytes"], 100u);
  EXPECT_EQ(listed.count("settings"), 0u);

  // With the third argument true, the report marks the uninstaller missing rather than started.
  // The erase must close the session, clear data_dir, reset the UI once, and spare home/Documents.
  auto report = erase_everything(state_, {}, true, env_);
  EXPECT_TRUE(has_line(report, app.string()));
  EXPECT_TRUE(has_line(report, "Saved sign-in key (removed from the system keyring)"));
  EXPECT_TRUE(has_line(report, "System leftovers (the web view's data and cache)"));
  EXPECT_TRUE(report.failed.empty());
  EXPECT_TRUE(report.uninstaller_missing);
  EXPECT_FALSE(report.uninstaller_started);
  EXPECT_FALSE(fs::exists(app));
  EXPECT_FALSE(fs::exists(app_cache_folder()));
  EXPECT_TRUE(keyring_.empty());
  EXPECT_FALSE(state_.session.is_open());
  EXPECT_FALSE(state_.session.data_dir.has_value());
  EXPECT_EQ(ui_resets_, 1);
  EXPECT_TRUE(fs::exists(home_ / "Documents"));
}

// The vault has a folder of its own, which makes separate vault and settings items, along with
// backups shared with the user's file, a folder holding only our backups, and an export bundle
// under Documents.
TEST_F(EraseFixture, VaultInAFolderOfItsOwnWithOutsideFolders) {
  make_vault(home_ / "LarkVault");
  // A symlink inside the vault folder must not take its target with it.
  spill(home_ / "precious.txt", "mine");
  // A link inside blobs points at precious.txt, which must survive the erase of the vault.
  fs::create_symlink(home_ / "precious.txt", vault_ / "blobs" / "link.trb");
  // An automatic-backup folder shared with the user's own files, and exports.
  const fs::path backups = home_ / "Backups";
  fs::create_directories(backups);
  spill(backups / "larkspindle-auto-2024-05-01T10-20-30Z-001.larkspindle", "AB");
  spill(backups / "larkspindle-auto-2024-05-01T10-20-31Z-002.larkspindle.tmp", "C");
  spill(backups / "my-own-backup.larkspindle", "user");
  set_meta(state_.session.db(), "auto_backup_dir", backups.string());
  const fs::path only_ours = home_ / "OnlyOurs";
  fs::create_directories(only_ours);
  spill(only_ours / "tamrick-auto-old.tamrick", "old");
  const fs::path bundle = home_ / "Documents" / "Claim bundle";
  fs::create_directories(bundle);
  spill(bundle / "letter.pdf", "pdf");
  fs::create_symlink(bundle, home_ / "bundle-link");

  // Only bundle is accepted as an export. The others are refused: a relative path, the home,
  // Documents, a link, and a path through "..".
  const std::vector<std::string> exports = {bundle.string(), "relative/bundle", home_.string(),
                                            (home_ / "Documents").string(), (home_ / "bundle-link").string(),
                                            (bundle / ".." / "..").string()};
  auto listed = items(exports);
  EXPECT_EQ(listed["vault"]["label"], "Your vault");
  EXPECT_EQ(listed["vault"]["note"], "Every document, journal entry, appointment and condition you saved, encrypted.");
  EXPECT_EQ(listed["settings"]["path"], get_app_folder().string());
  EXPECT_EQ(listed[backups.string()]["kind"], "outside");
  // 2 + 1 bytes: the finished backup "AB" and the .tmp copy "C"; my-own-backup's 4 bytes are
  // excluded.
  EXPECT_EQ(listed[backups.string()]["bytes"], 3u);  // only our two files
  EXPECT_EQ(listed[bundle.string()]["label"], "Export bundle");
  EXPECT_EQ(listed.size(), 5u);  // vault, settings, residue, backups, one export: the other paths are refused

  // The refused paths come back in failed in the order they were passed; the third argument false
  // leaves uninstaller_missing false.
  auto report = erase_everything(state_, {backups.string(), only_ours.string(), bundle.string(), "relative/bundle",
                                          (home_ / "Documents").string(), (home_ / "bundle-link").string()},
                                 false, env_);
  EXPECT_TRUE(has_line(report, vault_.string()));
  EXPECT_TRUE(has_line(report, get_app_folder().string()));
  // Backups holds a file of the user's, so only our files go and the folder stays; only_ours is
  // removed whole.
  EXPECT_TRUE(has_line(report, "Larkspindle's backups inside " + backups.string() + " (the folder itself was kept)"));
  EXPECT_TRUE(has_line(report, only_ours.string()));
  EXPECT_TRUE(has_line(report, bundle.string()));
  EXPECT_FALSE(report.uninstaller_missing);
  std::vector<std::string> refused;
  for (const auto& [what, why] : report.failed) {
    EXPECT_EQ(why, REFUSED_FOLDER) << what;
    refused.push_back(what);
  }
  EXPECT_EQ(refused, (std::vector<std::string>{"relative/bundle", (home_ / "Documents").string(),
                                                (home_ / "bundle-link").string()}));
  EXPECT_FALSE(fs::exists(vault_));
  EXPECT_FALSE(fs::exists(get_app_folder()));
  EXPECT_EQ(slurp(home_ / "precious.txt"), "mine");
  EXPECT_EQ(slurp(backups / "my-own-backup.larkspindle"), "user");
  EXPECT_FALSE(fs::exists(backups / "larkspindle-auto-2024-05-01T10-20-30Z-001.larkspindle"));
  EXPECT_FALSE(fs::exists(only_ours));
  EXPECT_FALSE(fs::exists(bundle));
  EXPECT_TRUE(fs::exists(home_ / "Documents"));
}

// In Documents, every name is_vault_own_name accepts goes, including aux with the phone photo
// inside it and the pre-password-change archive. taxes.pdf and the folder itself stay.
TEST_F(EraseFixture, VaultInTheDocumentsFolderKeepsTheFolderAndTheUsersFiles) {
  make_vault(home_ / "Documents");
  fs::create_directories(home_ / "Documents" / "aux");  // files a phone sync brought in
  spill(home_ / "Documents" / "aux" / "photo.jpg", "phone photo");
  spill(home_ / "Documents" / "taxes.pdf", "taxes");
  spill(home_ / "Documents" / "pre-password-change-2024-05-01T10-20-30Z.tamrick", "safety");
  auto listed = items();
  EXPECT_EQ(listed["vault"]["note"],
            "Every document, journal entry, appointment and condition you saved. This folder holds other things too, "
            "so only Larkspindle's own files are removed from it; the folder stays. This includes the safety backups "
            "made before password changes.");
  // The vault item is smaller than the folder because files that are not the vault's own, such as
  // taxes.pdf, are not counted.
  EXPECT_LT(listed["vault"]["bytes"].get<std::uint64_t>(), folder_size(home_ / "Documents"));

  auto report = erase_everything(state_, {}, false, env_);
  EXPECT_TRUE(has_line(report, "Larkspindle's files inside " + (home_ / "Documents").string() +
                                   " (the folder itself was kept)"));
  EXPECT_TRUE(report.failed.empty());
  EXPECT_EQ(slurp(home_ / "Documents" / "taxes.pdf"), "taxes");
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(home_ / "Documents")) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"taxes.pdf"});
  EXPECT_FALSE(fs::exists(get_app_folder()));
}

// Without make_vault there is no vault and no web-view folders, so nothing is listed and the erase
// deletes nothing. The compact JSON shows the key order and both uninstaller flags false.
TEST_F(EraseFixture, NothingStoredYet) {
  // Nothing recorded: nothing listed but what exists; erase succeeds.
  EXPECT_TRUE(items().empty());
  auto report = erase_everything(state_, {}, false, env_);
  EXPECT_TRUE(report.deleted.empty());
  auto j = report.to_json();
  EXPECT_EQ(core::dump_compact(j), R"({"deleted":[],"failed":[],"uninstallerStarted":false,"uninstallerMissing":false})");
}

}  // namespace
}  // namespace lark::vault
