// The saved sign-in over a fake keyring and a fake quick-unlock check (which
// failures forget it and which keep it), and once against the real Secret
// Service when the suite runs under its own D-Bus session with a keyring.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "core/error.h"
#include "platform/fake/fake_biometric.h"
#include "platform/fake/fake_keyring.h"
#include "platform/linux/secret_keyring.h"
#include "shell/dispatcher.h"
#include "support/app_env.h"
#include "support/files.h"
#include "file_safety/location.h"
#include "vault/session.h"
#include "vault/signin.h"

namespace lark::vault {
namespace {

namespace fs = std::filesystem;
using core::ErrorKind;
using lark::testing::error_of;
using lark::testing::slurp;
using lark::testing::spill;
using platform::BiometricOutcome;
using platform::KeyringStatus;

const std::pair<std::string, std::string> kItem{"app.tamrick.desktop", "skip-sign-in-key"};

// Each test starts from a vault created with "password1" and then locked, so the only way back
// into the session is the saved sign-in or the password.
class SigninTest : public ::testing::Test {
 public:
  void SetUp() override {
    setup_vault(state, "password1", std::nullopt);
    lock();
  }
  fs::path app() const { return env.app_folder(); }
  // The session is guarded by state.mu, so lock() and is_open() both take it before touching
  // state.session.
  void lock() {
    std::lock_guard g(state.mu);
    lock_vault(state.session);
  }
  bool is_open() {
    std::lock_guard g(state.mu);
    return state.session.is_open();
  }
  // The default matches the password the vault was created with in SetUp, so save() stores a
  // sign-in that really opens it.
  void save(const std::string& pw = "password1") { set_remember_signin(state, &keyring, pw, true); }
  // Passing the fake check means an unlock consults it whenever a remember.touchid marker is
  // present.
  void unlock() { unlock_remembered(state, &keyring, &check); }
  // A saved sign-in is whole only when both halves exist: the file in the app folder and the key
  // under kItem in the keyring.
  bool saved_everything() {
    return fs::exists(app() / "remember.bin") && keyring.items.count(kItem) == 1;
  }
  // Forgetting must also take the remember.touchid marker, not just the file and the key.
  bool forgot_everything() {
    return !fs::exists(app() / "remember.bin") && !fs::exists(app() / "remember.touchid") &&
           keyring.items.count(kItem) == 0;
  }

  testing::AppFolderEnv env;
  testing::FastKdf kdf;
  AppState state;
  platform::FakeKeyring keyring;
  platform::FakeBiometric check;
};

TEST_F(SigninTest, SaveAndUseTheSavedSignIn) {
  EXPECT_FALSE(has_saved_signin(app()));
  // Turning the sign-in off when nothing is saved is not an error, and the password is not checked
  // for it.
  set_remember_signin(state, &keyring, "ignored", false);  // nothing saved: success

  save();
  // Saving checks the password against the vault but leaves the session locked.
  EXPECT_FALSE(is_open());  // proving the password does not open the session
  struct stat st {};
  ASSERT_EQ(::stat((app() / "remember.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // 12 + 9 + 16 = 37 bytes, where 9 is the length of "password1"; the next lines check that the
  // password itself does not appear in them.
  EXPECT_EQ(st.st_size, 12 + 9 + 16);
  EXPECT_EQ(keyring.items.at(kItem).size(), 32u);
  EXPECT_EQ(slurp(app() / "remember.bin").find("password1"), std::string::npos);

  unlock();
  EXPECT_TRUE(is_open());
  // Without a marker file the unlock never prompts the check.
  EXPECT_TRUE(check.prompts.empty());  // no marker, no check

  // Saving again draws a new key: the first file no longer opens.
  std::string first = slurp(app() / "remember.bin");
  // The second save draws a fresh keyring key, so putting the first file back pairs it with a key
  // it was not written under.
  save();
  lock();
  spill(app() / "remember.bin", first);
  auto e = error_of([&] { unlock(); });
  EXPECT_EQ(e.message, "The saved sign-in could not be read on this computer account.");
  // A file that cannot be read under the stored key is treated as unusable, and all of it is
  // deleted.
  EXPECT_TRUE(forgot_everything());
}

TEST_F(SigninTest, AWrongPasswordIsCountedAndNothingIsSaved) {
  // A wrong password fails before anything is written and is counted like a failed unlock.
  auto e = error_of([&] { save("wrong-password"); });
  EXPECT_EQ(e.kind, ErrorKind::WrongPassword);
  EXPECT_EQ(e.message, "Incorrect master password.");
  EXPECT_FALSE(has_saved_signin(app()));
  EXPECT_TRUE(keyring.items.empty());
  std::lock_guard g(state.mu);
  EXPECT_EQ(state.session.failed_attempts, 1u);
}

TEST_F(SigninTest, WhichFailuresForgetAndWhichKeep) {
  struct Case {
    const char* what;
    std::function<void(SigninTest&)> arrange;
    ErrorKind kind;
    std::string message;
    bool forgets;
  };
  // Each case starts from a fresh save and breaks one thing; forgets is true only where the saved
  // sign-in is proven unusable, while a locked or failing keyring, a refused check and a stale
  // password keep everything for a later try.
  const Case cases[] = {
      {"key deleted by hand", [](SigninTest& t) { t.keyring.items.clear(); }, ErrorKind::WrongPassword,
       "There is no saved sign-in key on this computer account.", true},
      {"key of the wrong length", [](SigninTest& t) { t.keyring.items[kItem].push_back(0); },
       ErrorKind::WrongPassword, "The saved sign-in key on this computer is unreadable.", true},
      {"file of 11 bytes",
       [](SigninTest& t) { spill(t.app() / "remember.bin", slurp(t.app() / "remember.bin").substr(0, 11)); },
       ErrorKind::WrongPassword, "The saved sign-in on this computer is unreadable.", true},
      {"one byte changed",
       [](SigninTest& t) {
         auto b = slurp(t.app() / "remember.bin");
         // Flipping one bit keeps the 37-byte length, so this fails in the read itself, with a
         // message different from the 11-byte file's, and is still forgotten.
         b[14] ^= 1;
         spill(t.app() / "remember.bin", b);
       },
       ErrorKind::WrongPassword, "The saved sign-in could not be read on this computer account.", true},
      {"keyring locked", [](SigninTest& t) { t.keyring.force = KeyringStatus::Locked; }, ErrorKind::Internal,
       "The system keyring is locked or the request was cancelled. Your saved sign-in is untouched; unlock with "
       "your password instead.",
       false},
      {"keyring failure",
       [](SigninTest& t) {
         t.keyring.force = KeyringStatus::Failed;
         // The forced detail is carried into the error message in parentheses.
         t.keyring.force_detail = "no secret service";
       },
       ErrorKind::Internal, "Keyring read failed (no secret service).", false},
      {"check cancelled",
       [](SigninTest& t) {
         // An empty marker file is enough to require the check; the answer set next decides the
         // outcome.
         spill(t.app() / "remember.touchid", "");
         t.check.answer = BiometricOutcome::Cancelled;
       },
       ErrorKind::Internal,
       "The fingerprint or system password check was cancelled. Unlock with your master password instead.", false},
      {"check unavailable",
       [](SigninTest& t) {
         spill(t.app() / "remember.touchid", "");
         t.check.answer = BiometricOutcome::Unavailable;
       },
       ErrorKind::Internal,
       "The fingerprint or system password check isn't available on this computer. Unlock with your master "
       "password instead.",
       false},
      {"check timed out",
       [](SigninTest& t) {
         spill(t.app() / "remember.touchid", "");
         t.check.answer = BiometricOutcome::TimedOut;
       },
       ErrorKind::Internal,
       "The fingerprint or system password check timed out. Unlock with your master password instead.", false},
      {"stored password no longer opens the vault",
       [](SigninTest& t) { write_saved_signin(t.app(), t.keyring, "old-password"); }, ErrorKind::WrongPassword,
       "Incorrect master password.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clearing the forced status and confirming the check first keeps one case's arrangement from
    // reaching the next case's save.
    keyring.force.reset();
    check.answer = BiometricOutcome::Confirmed;
    save();
    c.arrange(*this);
    auto e = error_of([&] { unlock(); });
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.message, c.message);
    EXPECT_FALSE(is_open());
    // The forced status is cleared before cleanup, so the disable on the next lines runs against a
    // working keyring.
    keyring.force.reset();
    if (c.forgets) {
      EXPECT_TRUE(forgot_everything());
    } else {
      EXPECT_TRUE(saved_everything());
    }
    set_remember_signin(state, &keyring, "", false);
    std::error_code ec;
    // The marker is removed separately, with an error_code, so a marker that is already gone does
    // not throw.
    fs::remove(app() / "remember.touchid", ec);
    {
      // Wrong-password cases add to failed_attempts, so the count and any lock-out are cleared to
      // keep later cases from being refused for too many attempts.
      std::lock_guard g(state.mu);
      state.session.failed_attempts = 0;
      state.session.locked_until.reset();
    }
  }
  // With everything turned off, the unlock fails for lack of a saved sign-in rather than on a
  // read.
  auto none = error_of([&] { unlock(); });
  EXPECT_EQ(none.message, "No saved sign-in on this device.");
}

TEST_F(SigninTest, TheCheckBeforeUseAndItsMarker) {
  // The check can only be turned on over an existing saved sign-in.
  EXPECT_EQ(error_of([&] { set_remember_touchid(&check, true); }).message, "Turn on skip sign-in first.");
  save();
  check.answer = BiometricOutcome::Denied;
  // A denied check refuses to turn it on, and no marker is written.
  EXPECT_EQ(error_of([&] { set_remember_touchid(&check, true); }).kind, ErrorKind::Internal);
  EXPECT_FALSE(touchid_required(app()));
  check.answer = BiometricOutcome::Confirmed;
  set_remember_touchid(&check, true);
  EXPECT_TRUE(touchid_required(app()));
  unlock();
  EXPECT_TRUE(is_open());
  // The unlock asks the check with this prompt and a 300-second timeout.
  EXPECT_EQ(check.prompts.back(), "unlock your Larkspindle");
  EXPECT_EQ(check.last_timeout, 300);
  set_remember_touchid(&check, false);
  EXPECT_FALSE(touchid_required(app()));

  // The marker alone counts for nothing.
  set_remember_signin(state, &keyring, "", false);
  // A marker without a saved sign-in counts for nothing: neither query reports it.
  spill(app() / "remember.touchid", "");
  EXPECT_FALSE(has_saved_signin(app()));
  EXPECT_FALSE(touchid_required(app()));

  EXPECT_EQ(biometry_available(&check), "fingerprint");
  check.available = false;
  EXPECT_EQ(biometry_available(&check), std::nullopt);
  // A null check pointer is answered like an unavailable one.
  EXPECT_EQ(biometry_available(nullptr), std::nullopt);
}

TEST_F(SigninTest, CommandsOverTheDispatcher) {
  // Only the keyring is set in services, so biometry_available answers null over the dispatcher.
  shell::Services services;
  auto fake = std::make_shared<platform::FakeKeyring>();
  services.platform.keyring = fake;
  shell::Dispatcher d(shell::build_registry(), services);
  auto call = [&](std::string_view cmd, const char* args) {
    return d.call(cmd, shell::CallBody::json_text(args));
  };
  EXPECT_EQ(call("remember_status", "{}").json, "false");
  EXPECT_EQ(call("biometry_available", "{}").json, "null");
  EXPECT_TRUE(call("set_remember_signin", R"({"password":"password1","enabled":true})").ok);
  EXPECT_EQ(call("remember_status", "{}").json, "true");
  EXPECT_EQ(call("get_remember_touchid", "{}").json, "false");
  auto r = call("unlock_remembered", "{}");
  EXPECT_TRUE(r.ok) << r.json;
  // The commands act on services.state, so its session is the one checked here.
  std::lock_guard g(services.state.mu);
  EXPECT_TRUE(services.state.session.is_open());
}

// Against the real Secret Service: run by scripts/test.d/20-keyring inside
// dbus-run-session with an unlocked gnome-keyring-daemon.
TEST_F(SigninTest, RealKeyring) {
  // Skipped unless the environment variable is set by the keyring script.
  if (!std::getenv("LARK_REAL_KEYRING")) GTEST_SKIP() << "needs a keyring session (scripts/test.d/20-keyring)";
  auto real = platform::make_secret_keyring();
  set_remember_signin(state, real.get(), "password1", true);
  auto found = real->lookup(kItem.first, kItem.second);
  ASSERT_EQ(found.status, KeyringStatus::Ok) << found.detail;
  EXPECT_EQ(found.secret.size(), 32u);

  // A null check is enough because no marker was written.
  unlock_remembered(state, real.get(), nullptr);
  EXPECT_TRUE(is_open());
  lock();

  // Deleted by hand: the saved sign-in is proven unusable and forgotten.
  EXPECT_EQ(real->remove(kItem.first, kItem.second).status, KeyringStatus::Ok);
  // The second remove reporting NotFound proves the first one deleted the item.
  EXPECT_EQ(real->remove(kItem.first, kItem.second).status, KeyringStatus::NotFound);
  auto e = error_of([&] { unlock_remembered(state, real.get(), nullptr); });
  EXPECT_EQ(e.message, "There is no saved sign-in key on this computer account.");
  // The failed unlock deleted the file as well as failing.
  EXPECT_FALSE(has_saved_signin(app()));

  set_remember_signin(state, real.get(), "password1", true);
  // Turning the sign-in off deletes the key from the real keyring too, which the lookup after it
  // confirms.
  set_remember_signin(state, real.get(), "", false);
  EXPECT_EQ(real->lookup(kItem.first, kItem.second).status, KeyringStatus::NotFound);
}

}  // namespace
}  // namespace lark::vault
