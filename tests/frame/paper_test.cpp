// The paper of the user's locale for the PDF export.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "frame/paper.h"

using namespace lark::frame;
namespace fs = std::filesystem;

namespace {

// What paper_of_locale(locale) gives in a child process whose environment
// has LOCPATH set to `locpath` and the variables `env` set (a null value
// removes one). The C library keeps (and never frees) what it made of LOCPATH,
// so the lookups run where the leak check does not look.
Paper paper_in_child(const std::string& locale, const fs::path& locpath,
                     const std::map<std::string, const char*>& env = {}) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed", 0, 0};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::setenv("LOCPATH", locpath.c_str(), 1);
    for (const auto& [name, value] : env) {
      if (value)
        ::setenv(name.c_str(), value, 1);
      else
        ::unsetenv(name.c_str());
    }
    const Paper p = paper_of_locale(locale);
    struct {
      char name[32];
      double w, h;
    } out{};
    p.name.copy(out.name, sizeof out.name - 1);
    out.w = p.width_pt;
    out.h = p.height_pt;
    const bool written = ::write(fds[1], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  struct {
    char name[32];
    double w, h;
  } in{};
  const bool read_all = pid > 0 && ::read(fds[0], &in, sizeof in) == static_cast<ssize_t>(sizeof in);
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  if (!read_all || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {"no answer", 0, 0};
  return {in.name, in.w, in.h};
}

// The test's own compiled locales, in a folder the C library is pointed at
// with LOCPATH: the machine may have only C and POSIX installed. Empty when
// the locale sources are not there.
class Locales : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() / ("lark-locales-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    for (const char* name : {"en_US", "de_DE", "en_CA", "ja_JP"}) {
      const std::string out = (*dir_ / (std::string(name) + ".UTF-8")).string();
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::execlp("localedef", "localedef", "--no-archive", "-i", name, "-f", "UTF-8", out.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
      }
      int status = 0;
      if (pid > 0) ::waitpid(pid, &status, 0);
      // localedef may warn (status 1) and still write the locale.
      if (fs::exists(fs::path(out) / "LC_PAPER")) (*built_)[name] = true;
    }
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
  }
  static bool built(const std::string& name) { return built_->count(name) > 0; }

  static Paper paper(const std::string& locale, const std::map<std::string, const char*>& env = {}) {
    return paper_in_child(locale, *dir_, env);
  }

  static fs::path* dir_;
  static std::map<std::string, bool>* built_;
};

fs::path* Locales::dir_ = nullptr;
std::map<std::string, bool>* Locales::built_ = new std::map<std::string, bool>();

constexpr double kA4W = 210 * 72 / 25.4, kA4H = 297 * 72 / 25.4;

}  // namespace

TEST_F(Locales, EachLocaleGivesItsPaper) {
  struct Case {
    const char* locale;
    const char* name;
    double w, h;
  };
  const Case cases[] = {
      {"en_US.UTF-8", "na_letter", 612, 792},
      {"en_CA.UTF-8", "na_letter", 612, 792},
      {"de_DE.UTF-8", "iso_a4", kA4W, kA4H},
      {"ja_JP.UTF-8", "iso_a4", kA4W, kA4H},
  };
  for (const Case& c : cases) {
    if (!built(std::string(c.locale).substr(0, 5))) {
      ADD_FAILURE() << "the locale " << c.locale << " could not be compiled (localedef and the locales package)";
      continue;
    }
    const Paper p = paper(c.locale);
    EXPECT_EQ(p.name, c.name) << c.locale;
    EXPECT_NEAR(p.width_pt, c.w, 0.01) << c.locale;
    EXPECT_NEAR(p.height_pt, c.h, 0.01) << c.locale;
  }
}

TEST_F(Locales, LetterWhereTheLocaleNamesNoPaper) {
  for (const char* locale : {"C", "POSIX", "C.UTF-8", "C.utf8", "xx_YY.UTF-8"}) {
    const Paper p = paper(locale);
    EXPECT_EQ(p.name, "na_letter") << locale;
    EXPECT_EQ(p.width_pt, 612) << locale;
    EXPECT_EQ(p.height_pt, 792) << locale;
  }
}

TEST_F(Locales, TheEnvironmentChoosesAsTheCLibraryDoes) {
  ASSERT_TRUE(built("de_DE") && built("en_US"));
  struct Case {
    const char *all, *paper, *lang, *name;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "na_letter"},
      {nullptr, nullptr, "de_DE.UTF-8", "iso_a4"},
      {nullptr, "de_DE.UTF-8", "en_US.UTF-8", "iso_a4"},
      {nullptr, "en_US.UTF-8", "de_DE.UTF-8", "na_letter"},
      {"en_US.UTF-8", "de_DE.UTF-8", nullptr, "na_letter"},
      {"C", "de_DE.UTF-8", nullptr, "na_letter"},
      {nullptr, "fr_XX.UTF-8", nullptr, "na_letter"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paper("", {{"LC_ALL", c.all}, {"LC_PAPER", c.paper}, {"LANG", c.lang}}).name, c.name)
        << "LC_ALL=" << (c.all ? c.all : "-") << " LC_PAPER=" << (c.paper ? c.paper : "-")
        << " LANG=" << (c.lang ? c.lang : "-");
  }
}
