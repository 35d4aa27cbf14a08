#include "platform/dirs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

lang::EnvReader reader(Env env) {
  return [env = std::move(env)](const char* name) -> std::optional<std::string> {
    if (auto it = env.find(name); it != env.end()) return it->second;
    return std::nullopt;
  };
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(DirsHome, XdgValueWhenAbsoluteElseUnderHome) {
  struct Case {
    const char* name;
    Env env;
    std::optional<std::string> data;  // none: an error
    std::optional<std::string> state;
  };
  const Case cases[] = {
      {"absolute XDG values",
       {{"XDG_DATA_HOME", "/xdg/data"}, {"XDG_STATE_HOME", "/xdg/state"}, {"HOME", "/home/u"}},
       "/xdg/data",
       "/xdg/state"},
      {"XDG values need no HOME", {{"XDG_DATA_HOME", "/d"}, {"XDG_STATE_HOME", "/s"}}, "/d", "/s"},
      {"relative XDG values are ignored",
       {{"XDG_DATA_HOME", "data"}, {"XDG_STATE_HOME", "./state"}, {"HOME", "/home/u"}},
       "/home/u/.local/share",
       "/home/u/.local/state"},
      {"empty XDG values are ignored",
       {{"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", ""}, {"HOME", "/home/u"}},
       "/home/u/.local/share",
       "/home/u/.local/state"},
      {"HOME alone", {{"HOME", "/home/u"}}, "/home/u/.local/share", "/home/u/.local/state"},
      {"no HOME", {}, std::nullopt, std::nullopt},
      {"empty HOME", {{"HOME", ""}}, std::nullopt, std::nullopt},
      {"relative HOME", {{"HOME", "u"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto data = platform::dirs::data_home(reader(c.env));
    auto state = platform::dirs::state_home(reader(c.env));
    ASSERT_EQ(data.has_value(), c.data.has_value()) << c.name;
    ASSERT_EQ(state.has_value(), c.state.has_value()) << c.name;
    if (c.data) {
      EXPECT_EQ(*data, fs::path(*c.data)) << c.name;
      EXPECT_EQ(*state, fs::path(*c.state)) << c.name;
    } else {
      EXPECT_EQ(data.error().kind(), AppError::Kind::Runtime) << c.name;
      EXPECT_FALSE(data.error().display().empty()) << c.name;
    }
  }
}

TEST(DirsCreatePrivate, NestedFoldersAreTheUsersAlone) {
  fakes::TempDir tmp;
  const fs::path deep = tmp.path() / "a" / "b" / "c";
  ASSERT_TRUE(platform::dirs::create_private(deep).has_value());
  for (const auto& p : {tmp.path() / "a", tmp.path() / "a" / "b", deep}) {
    EXPECT_TRUE(fs::is_directory(p)) << p;
    EXPECT_EQ(mode_of(p), 0700u) << p;
  }
  // Again on what exists: still fine.
  EXPECT_TRUE(platform::dirs::create_private(deep).has_value());
}

TEST(DirsCreatePrivate, LeavesExistingParentsButLocksTheTargetDown) {
  fakes::TempDir tmp;
  const fs::path parent = tmp.path() / "shared";
  const fs::path target = parent / "ours";
  fs::create_directories(target);
  fs::permissions(parent, fs::perms(0755), fs::perm_options::replace);
  fs::permissions(target, fs::perms(0755), fs::perm_options::replace);

  ASSERT_TRUE(platform::dirs::create_private(target).has_value());
  EXPECT_EQ(mode_of(parent), 0755u);
  EXPECT_EQ(mode_of(target), 0700u);
}

// A user who moved the data to another disk left a link in the folder's place: the folder it
// points at is used as it is, with the mode the user gave it.
TEST(DirsCreatePrivate, ALinkToAFolderOfTheUsersOwnIsUsedAndItsTargetKeepsItsMode) {
  fakes::TempDir tmp;
  const fs::path documents = tmp.path() / "Documents";
  fs::create_directory(documents);
  std::ofstream(documents / "thesis.odt") << "chapter one";
  fs::permissions(documents, fs::perms(0755), fs::perm_options::replace);
  const fs::path parent = tmp.path() / "data";
  fs::create_directory(parent);
  const fs::path link = parent / "recordings";
  fs::create_directory_symlink(documents, link);

  auto made = platform::dirs::create_private(link);
  ASSERT_TRUE(made.has_value()) << made.error().display();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(mode_of(documents), 0755u);
  EXPECT_EQ(fakes::read_file(documents / "thesis.odt"), "chapter one");
  auto opened = platform::dirs::open_folder(link);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  struct stat through {
  }, target{};
  ASSERT_EQ(::fstat(opened->get(), &through), 0);
  ASSERT_EQ(::stat(documents.c_str(), &target), 0);
  EXPECT_EQ(through.st_ino, target.st_ino);

  // A link higher up the path is the user's own arrangement too.
  const fs::path elsewhere = tmp.path() / "elsewhere";
  fs::create_directory_symlink(parent, elsewhere);
  ASSERT_TRUE(platform::dirs::create_private(elsewhere / "app").has_value());
  EXPECT_EQ(mode_of(parent / "app"), 0700u);
}

TEST(DirsCreatePrivate, ALinkToAnythingButAFolderOfTheUsersOwnIsRefusedAndLeftAsItIs) {
  fakes::TempDir tmp;
  const fs::path file = tmp.path() / "notes.txt";
  std::ofstream(file) << "mine";
  const fs::path theirs = tmp.path() / "theirs";
  fs::create_directory(theirs);
  fs::permissions(theirs, fs::perms(0755), fs::perm_options::replace);
  struct Case {
    const char* name;
    fs::path target;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"a file", file, "which is not a folder"},
      {"nothing (a disk that is not mounted)", tmp.path() / "disk" / "recordings",
       "which is not a folder"},
  };
  // Only root can give a folder away; elsewhere the case cannot be made.
  if (::geteuid() == 0 && ::chown(theirs.c_str(), 65534, 65534) == 0)
    cases.push_back({"a folder of another user", theirs, "a folder that belongs to another user"});
  for (const auto& c : cases) {
    const fs::path link = tmp.path() / "data";
    fs::remove(link);
    fs::create_directory_symlink(c.target, link);
    const std::string expected = "it is a symbolic link to " + c.target.string() + ", " + c.reason;
    auto made = platform::dirs::create_private(link);
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_EQ(made.error().display(), expected) << c.name;
    auto opened = platform::dirs::open_folder(link);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().display(), expected) << c.name;
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "disk"));
  EXPECT_EQ(fakes::read_file(file), "mine");
  EXPECT_EQ(mode_of(theirs), 0755u);
  EXPECT_TRUE(fs::is_empty(theirs));
}

TEST(DirsCreatePrivate, AFileInTheWayIsAnError) {
  fakes::TempDir tmp;
  std::ofstream(tmp.path() / "file") << "x";
  for (const auto& p : {tmp.path() / "file", tmp.path() / "file" / "below"}) {
    auto made = platform::dirs::create_private(p);
    ASSERT_FALSE(made.has_value()) << p;
    EXPECT_FALSE(made.error().display().empty());
  }
  EXPECT_TRUE(fs::is_regular_file(tmp.path() / "file"));
}

TEST(DirsDownload, UserDirsThenEnvironmentThenHomeDownloads) {
  fakes::TempDir tmp;
  const std::string home = (tmp.path() / "home").string();
  const fs::path config = tmp.path() / "config";
  fs::create_directories(config);
  struct Case {
    const char* name;
    std::optional<std::string> user_dirs;  // none: no file
    Env env;
    std::string expected;
  };
  const Case cases[] = {
      {"no file, nothing set", std::nullopt, {}, home + "/Downloads"},
      {"relative to home",
       "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       {},
       home + "/Téléchargements"},
      {"absolute, with escapes",
       "XDG_DOWNLOAD_DIR=\"/data/my \\\"dl\\\"\"\n",
       {},
       "/data/my \"dl\""},
      {"the last assignment wins",
       "XDG_DOWNLOAD_DIR=\"$HOME/a\"\n# XDG_DOWNLOAD_DIR=\"$HOME/c\"\n  "
       "XDG_DOWNLOAD_DIR=\"$HOME/b\"\n",
       {},
       home + "/b"},
      {"home itself turns it off", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", {}, home + "/Downloads"},
      {"a value in no known form", "XDG_DOWNLOAD_DIR=Downloads\n", {}, home + "/Downloads"},
      {"the file before the environment",
       "XDG_DOWNLOAD_DIR=\"$HOME/f\"\n",
       {{"XDG_DOWNLOAD_DIR", "/env/dl"}},
       home + "/f"},
      {"the environment without the file's entry",
       "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
       {{"XDG_DOWNLOAD_DIR", "/env/dl"}},
       "/env/dl"},
      {"a relative environment value is ignored",
       std::nullopt,
       {{"XDG_DOWNLOAD_DIR", "dl"}},
       home + "/Downloads"},
  };
  for (const auto& c : cases) {
    fs::remove(config / "user-dirs.dirs");
    if (c.user_dirs) std::ofstream(config / "user-dirs.dirs") << *c.user_dirs;
    Env env = c.env;
    env["HOME"] = home;
    env["XDG_CONFIG_HOME"] = config.string();
    auto dir = platform::dirs::download_dir(reader(env));
    ASSERT_TRUE(dir.has_value()) << c.name;
    EXPECT_EQ(dir->string(), c.expected) << c.name;
  }
  // Without XDG_CONFIG_HOME the file is looked for under the home's .config.
  fs::create_directories(fs::path(home) / ".config");
  std::ofstream(fs::path(home) / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/h\"\n";
  EXPECT_EQ(platform::dirs::download_dir(reader({{"HOME", home}}))->string(), home + "/h");

  for (const Env& env : {Env{}, Env{{"HOME", ""}}, Env{{"HOME", "relative"}}}) {
    auto dir = platform::dirs::download_dir(reader(env));
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().display(false), "unknown path");
  }
}

}  // namespace

// What the process opens in its data folder goes through the descriptor it holds; what people
// read, and what other programs are given, is where the folder is now.
TEST(DirsShown, AHeldFoldersDescriptorPathIsShownAsWhereTheFolderIsNow) {
  fakes::TempDir scratch;
  const std::filesystem::path first = scratch.path() / "data";
  std::filesystem::create_directory(first);
  auto folder = platform::dirs::open_folder(first);
  ASSERT_TRUE(folder);
  const std::string held = "/proc/self/fd/" + std::to_string(folder->get());
  const std::filesystem::path moved = scratch.path() / "moved";
  struct Case {
    std::filesystem::path given;
    std::filesystem::path shown;
  };
  for (const auto& [where, at] : {std::pair{"in place", first}, std::pair{"moved", moved}}) {
    SCOPED_TRACE(where);
    if (at == moved) std::filesystem::rename(first, moved);
    const auto real = std::filesystem::canonical(at);
    const Case cases[] = {
        {held, real},
        {held + "/recordings/a.wav", real / "recordings" / "a.wav"},
        {"/home/someone/notes.txt", "/home/someone/notes.txt"},
        {"/proc/self/fdinfo/" + std::to_string(folder->get()),
         "/proc/self/fdinfo/" + std::to_string(folder->get())},
        {"relative/file", "relative/file"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::dirs::shown(c.given), c.shown) << c.given;
  }
}
