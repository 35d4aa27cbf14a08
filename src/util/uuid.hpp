// Random identifiers: version 4 UUIDs in lower-case hyphenated text.
#pragma once

#include <string>

namespace util {

std::string uuid_v4();

}  // namespace util
