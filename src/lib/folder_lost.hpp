// The data folder moved or removed while this copy runs. A later start finds no folder by that
// name and makes a new, empty one: this copy must not go on beside it. It says so (standard
// error, the log and a message on screen), from then on starts no new dictation and takes no
// key, and quits once the message is answered; a dictation under way meanwhile ends as any
// does, in the folder it holds, by its descriptor, wherever that is now, so a take and its
// recording stay together (or, the folder removed, it fails and says so).
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "app/app.hpp"
#include "platform/instance.hpp"

namespace lib {

struct FolderLostText {
  std::string title;
  std::string body;
  std::string button;
};

// What the user is told: `claimed` is where the folder was, `loss` what became of it. In
// Chinese when `chinese`.
FolderLostText folder_lost_text(const std::filesystem::path& claimed,
                                const platform::InstanceOwner::Loss& loss, bool chinese);

// Says it on `err`, in the log and through App::desktop.alert, in the UI language; keeps new
// dictations out and lets go of the keys at once; then quits through App::quit once the alert
// is answered, or at once without an alert. A folder moved is noted in `note` (when set) for
// the next start, which tells once where the earlier history went. Main thread.
void on_folder_lost(App& app, const std::filesystem::path& claimed,
                    const platform::InstanceOwner::Loss& loss, std::ostream& err,
                    const std::optional<std::filesystem::path>& note = std::nullopt);

// The note a copy that saw its folder moved left at `note`: said once (the log, and the main
// window's notice) when `data_dir` is the folder it left, then removed; left alone for
// another data folder. Main thread, once the page can be told.
void tell_where_the_folder_went(App& app, const std::filesystem::path& note,
                                const std::filesystem::path& data_dir);

// The notice for a start in the folder a move left behind, in Chinese when `chinese`.
std::string moved_notice(const std::filesystem::path& left, const std::filesystem::path& went,
                         bool chinese);

}  // namespace lib
