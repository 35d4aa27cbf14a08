// Installing a package: the program replaced by a rename, every unsafe or incomplete package
// refused with the old program untouched, and nothing left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/scratch.hpp"
#include "fakes/update_signer.hpp"
#include "update/package.hpp"
#include "util/fd.hpp"

namespace update::package {
namespace {

namespace fs = std::filesystem;
using fakes::TarEntry;

// Reads the whole file as bytes. If the file can't be opened, it yields empty text.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch prefix/bin folder holding an executable program with mode 0755 and the text "old
// program".
struct Installed {
  fakes::TempDir dir;
  // Declared after dir, so dir's path exists when this member is initialized.
  fs::path program = dir.path() / "prefix" / "bin" / "quillowind";

  Installed() {
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "old program";
    fs::permissions(program, fs::perms(0755));
  }
  Layout layout() const { return Layout::of_program(program); }
  // Anything in the program's folder besides the program: a staging folder left behind.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(program.parent_path()))
      if (entry.path() != program) names.push_back(entry.path().filename().string());
    return names;
  }
};

// The inode is compared to show the install renamed a new file into place rather than rewriting
// the old one. The mode stays 0755, the desktop file and icon land under prefix/share, and the bin
// folder is left with only the program.
TEST(UpdatePackage, ReplacesTheProgramAndItsDesktopFiles) {
  Installed installed;
  struct stat before {};
  ASSERT_EQ(::stat(installed.program.c_str(), &before), 0);

  ASSERT_TRUE(install(installed.layout(), fakes::good_package("new program")));

  EXPECT_EQ(read(installed.program), "new program");
  struct stat after {};
  ASSERT_EQ(::stat(installed.program.c_str(), &after), 0);
  // A new file took the name: the old one (the running program's) was never written.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0755u);
  const fs::path prefix = installed.dir.path() / "prefix";
  EXPECT_EQ(read(prefix / "share/applications/app.quillowind.desktop.desktop"),
            "[Desktop Entry]\nName=New\n");
  EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/64x64/apps/app.quillowind.desktop.png"));
  EXPECT_TRUE(installed.leftovers().empty());
}

// Every case gets a fresh install and must fail with a message. It must leave "old program" in
// place, leave no staging folder in bin, and write nothing named evil outside the prefix. The
// climbing entries come both before and after the program, so entry order does not matter.
TEST(UpdatePackage, RefusesUnsafeOrIncompletePackagesAndKeepsTheOldProgram) {
  const TarEntry program{"bin/quillowind", "new program"};
  struct Case {
    const char* name;
    std::string package;
  };
  const Case cases[] = {
      {"absolute path", fakes::make_tar_gz({program, {"/tmp/evil", "x"}})},
      {"climbs out", fakes::make_tar_gz({{"share/icons/../../../evil", "x"}, program})},
      {"climbs out first", fakes::make_tar_gz({{"../evil", "x"}, program})},
      {"symlink out of the folder",
       fakes::make_tar_gz({{"share/icons/a", "/etc", TarEntry::Kind::Symlink}, program})},
      {"symlink as the program",
       fakes::make_tar_gz({{"bin/quillowind", "/bin/sh", TarEntry::Kind::Symlink}})},
      {"hard link",
       fakes::make_tar_gz({program, {"share/icons/x", "/etc/passwd", TarEntry::Kind::Hardlink}})},
      {"unexpected file", fakes::make_tar_gz({program, {"etc/profile", "x"}})},
      {"no program", fakes::make_tar_gz({{"share/icons/a.png", "x"}})},
      {"not a gzip tar", "plain bytes"},
      {"cut short", fakes::good_package().substr(0, 40)},
  };
  for (const auto& c : cases) {
    Installed installed;
    auto result = install(installed.layout(), c.package);
    ASSERT_FALSE(result) << c.name;
    EXPECT_FALSE(result.error().display().empty()) << c.name;
    EXPECT_EQ(read(installed.program), "old program") << c.name;
    EXPECT_TRUE(installed.leftovers().empty()) << c.name;
    EXPECT_FALSE(fs::exists(installed.dir.path() / "evil")) << c.name;
  }
}

// A missing parent folder fails the same way from check_writable and from install: an error saying
// it is not writable.
TEST(UpdatePackage, AFolderThatCannotTakeTheProgramIsAClearError) {
  fakes::TempDir dir;
  const Layout layout = Layout::of_program(dir.path() / "gone" / "bin" / "quillowind");
  for (const auto& result : {check_writable(layout), install(layout, fakes::good_package())}) {
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().display().find("is not writable"), std::string::npos)
        << result.error().display();
  }
}

// A program not inside a bin folder is swapped alone, and no share folder is created beside it.
TEST(UpdatePackage, AProgramOutsideABinFolderIsReplacedAlone) {
  fakes::TempDir dir;
  const fs::path program = dir.path() / "build" / "quillowind";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "old";
  ASSERT_TRUE(install(Layout::of_program(program), fakes::good_package("new")));
  EXPECT_EQ(read(program), "new");
  EXPECT_FALSE(fs::exists(dir.path() / "share"));
}

// What an install killed half-way left beside the program goes at the next start; nothing else
// does: not a file or a link named like such a folder (nor what the link points to), not a
// folder named otherwise or elsewhere, and not the folder of an install under way.
TEST(UpdatePackage, RemovesOnlyTheUnpackingFoldersKilledInstallsLeft) {
  // Only the two real folders named like staging folders in bin are removed. Everything else is
  // kept: the symlink and its target, a plain file with such a name, folders whose names differ,
  // such a folder in the prefix, and a locked one.
  Installed installed;
  const fs::path bin = installed.program.parent_path();
  const fs::path prefix = installed.dir.path() / "prefix";
  fs::create_directories(bin / ".quillowind-update-Ab12cd" / "bin");
  std::ofstream(bin / ".quillowind-update-Ab12cd" / "bin" / "quillowind") << "half";
  fs::create_directories(bin / ".quillowind-update-zz99ZZ");

  const fs::path elsewhere = installed.dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep.txt") << "kept";
  fs::create_directory_symlink(elsewhere, bin / ".quillowind-update-link01");
  std::ofstream(bin / ".quillowind-update-file01") << "a file";
  const char* other_names[] = {".quillowind-update-",      ".quillowind-update-toolong",
                               ".quillowind-updates",      ".quillowind-update-ab.cd",
                               "quillowind-update-Ab12cd", "notes"};
  for (const char* name : other_names) fs::create_directories(bin / name);
  fs::create_directories(prefix / ".quillowind-update-Pr3fix");
  // An install under way holds its folder locked.
  fs::create_directories(bin / ".quillowind-update-Busy01");
  const util::Fd busy(::open((bin / ".quillowind-update-Busy01").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(busy.get(), 0);
  ASSERT_EQ(::flock(busy.get(), LOCK_EX), 0);

  const Leftovers leftovers = remove_leftovers(installed.layout());
  EXPECT_EQ(leftovers.removed, 2u);
  EXPECT_TRUE(leftovers.failures.empty());
  EXPECT_FALSE(fs::exists(bin / ".quillowind-update-Ab12cd"));
  EXPECT_FALSE(fs::exists(bin / ".quillowind-update-zz99ZZ"));
  EXPECT_TRUE(fs::is_symlink(bin / ".quillowind-update-link01"));
  EXPECT_EQ(read(elsewhere / "keep.txt"), "kept");
  EXPECT_EQ(read(bin / ".quillowind-update-file01"), "a file");
  for (const char* name : other_names) EXPECT_TRUE(fs::is_directory(bin / name)) << name;
  EXPECT_TRUE(fs::is_directory(prefix / ".quillowind-update-Pr3fix"));
  EXPECT_TRUE(fs::is_directory(bin / ".quillowind-update-Busy01"));
  EXPECT_EQ(read(installed.program), "old program");
}

}  // namespace
}  // namespace update::package
