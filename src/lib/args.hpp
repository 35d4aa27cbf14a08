// The program's command line: its own flags, and the usage text that --help prints.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace lib::args {

struct Options {
  // Let WebKitWebDriver drive the windows: the end-to-end tests start the program so.
  bool automation = false;
  // Development: the page comes from Vite's server (`make dev`), with hot reload.
  bool dev_server = false;
  // Prints the page's content security policy and ends: the development server sends it.
  bool print_csp = false;
  // Prints the usage and ends.
  bool help = false;
  bool operator==(const Options&) const = default;
};

// Reads the arguments after the program's name, once GTK has taken its own (such as --display)
// out. Anything else is refused: the error is the first argument nobody knows.
std::expected<Options, std::string> parse(std::span<const std::string_view> arguments);

// What --help prints, in English or Chinese.
std::string usage(bool chinese);

// The line before the usage on standard error when an argument is refused.
std::string unknown_argument(std::string_view argument, bool chinese);

}  // namespace lib::args
