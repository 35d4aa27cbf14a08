// The update package and its installation. The package is a gzip tar holding the program at
// "bin/quillowind", its desktop entry under "share/applications/" and its icons under
// "share/icons/", laid out as `make install` lays them out under its prefix.
//
// Installation unpacks into a fresh private folder beside the installed program and then moves
// each file into place with a rename: the program last, so that every failure before it leaves
// the old program whole, and the running file is never written in place.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.hpp"

namespace update::package {

inline constexpr std::string_view kProgramEntry = "bin/quillowind";
// Unpacked, a package may not take more than this (a small gzip can unpack to gigabytes).
inline constexpr std::uintmax_t kMaxUnpackedBytes = 256u * 1024 * 1024;

// Where an installed copy lives.
struct Layout {
  std::filesystem::path program;
  // The folder whose share/ holds the desktop entry and the icons: the parent of the program's
  // "bin" folder. None for a program that is not in a "bin" folder (a build tree): only the
  // program is then replaced.
  std::optional<std::filesystem::path> prefix;

  static Layout of_program(const std::filesystem::path& program);
};

// Fails, with the folder named, when the program's folder cannot take the new program.
Result<void> check_writable(const Layout& layout);

// Unpacks and installs `package`. A package with an absolute path, a ".." step, a link or a
// special file, anything outside the three places above, or no program is refused before
// anything is moved; the staging folder is always removed.
Result<void> install(const Layout& layout, std::string_view package);

// Removes the unpacking folders that installs killed half-way left beside the program: only
// folders of ours named as install names them, never a link named like one (it is not
// followed), and never the folder of an install under way (it holds a lock on it). Answers how
// many were removed, and what could not be.
struct Leftovers {
  std::size_t removed = 0;
  std::vector<std::string> failures;
};
Leftovers remove_leftovers(const Layout& layout);

}  // namespace update::package
