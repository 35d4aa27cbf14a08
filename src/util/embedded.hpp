// Files compiled into the program byte for byte (see scripts/embed-files.cmake).
#pragma once

#include <cstddef>
#include <string_view>

namespace util {

struct EmbeddedFile {
  std::string_view name;   // the file's name, without folders
  std::string_view bytes;  // its exact content
};

}  // namespace util
