// Opens a web, mail or phone link with the user's default application, and shows a file in the
// user's file manager.
#pragma once

#include <filesystem>
#include <string>

#include "error/error.hpp"

namespace platform {

// Returns at once; a failure to open is logged. Callers check the link's scheme first
// (ipc::is_openable_link): the page can never name a program or a local file.
void open_link(const std::string& url);

// Asks the file manager to show the file selected (org.freedesktop.FileManager1.ShowItems on the
// session bus). Blocks for the bus's answer, at most a few seconds; any thread.
Result<void> reveal_file(const std::filesystem::path& file);

}  // namespace platform
