// The data folder moved or removed while this copy runs. A later start finds no folder by that
// name and makes a new, empty one: this copy must not go on beside it. It says so (standard
// error, the log and a message on screen) and quits once the message is answered; until then
// what it writes goes to the folder it holds, by its descriptor, wherever that is now, so a take
// and its recording stay together.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "app/app.hpp"

namespace lib {

struct FolderLostText {
  std::string title;
  std::string body;
  std::string button;
};

// What the user is told: `claimed` is where the folder was, `now` where it went (nullopt: it
// was removed). In Chinese when `chinese`.
FolderLostText folder_lost_text(const std::filesystem::path& claimed,
                                const std::optional<std::filesystem::path>& now, bool chinese);

// Says it on `err`, in the log and through App::desktop.alert, in the UI language, then quits
// through App::quit once the alert is answered, or at once without an alert. Main thread.
void on_folder_lost(App& app, const std::filesystem::path& claimed,
                    const std::optional<std::filesystem::path>& now, std::ostream& err);

}  // namespace lib
