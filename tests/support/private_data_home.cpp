// Gives each test program a data folder of its own.
//
// ctest runs many test programs at once, and they would otherwise share the
// XDG_DATA_HOME that scripts/test sets up, and with it the application folder.
// That folder holds records that belong to the whole installation: the
// operation a crash may have cut short, and the temporaries of backups under
// way. A start, an unlock or a backup in one program settles or removes what
// another program is in the middle of, as a second copy of the application
// would (the application itself runs as one instance). So before any test
// runs, XDG_DATA_HOME points at a fresh folder inside the one given, removed
// again when the program ends. Tests that need a folder of their own still set
// one with AppFolderEnv.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateDataHome {
 public:
  PrivateDataHome() {
    const char* given = std::getenv("XDG_DATA_HOME");
    const char* tmp = std::getenv("TMPDIR");
    std::string base = given && *given ? given : (tmp && *tmp ? tmp : "/tmp");
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    std::string templ = base + "/test-data.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) return;  // keep the shared folder
    dir_ = templ;
    ::setenv("XDG_DATA_HOME", dir_.c_str(), 1);
  }
  ~PrivateDataHome() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  PrivateDataHome(const PrivateDataHome&) = delete;
  PrivateDataHome& operator=(const PrivateDataHome&) = delete;

 private:
  std::string dir_;
};

const PrivateDataHome private_data_home;

}  // namespace
