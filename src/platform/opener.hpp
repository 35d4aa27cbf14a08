// Opens a web, mail or phone link with the user's default application.
#pragma once

#include <string>

namespace platform {

// Returns at once; a failure to open is logged. Callers check the link's scheme first
// (ipc::is_openable_link): the page can never name a program or a local file.
void open_link(const std::string& url);

}  // namespace platform
