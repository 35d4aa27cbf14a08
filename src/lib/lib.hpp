// Start-up: the program's entry, the one-time setup step, and the window-event handler.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/app.hpp"
#include "error/error.hpp"
#include "lang/lang.hpp"
#include "lib/config.hpp"

namespace lib {

// The program's entry; returns the process's exit code when the event loop ends.
int run(int argc, char** argv);

// The data folder: the user's data home joined with the application's identifier, made (0700)
// when missing. Start-up claims it before anything else, and the setup step keeps its data there.
Result<std::filesystem::path> data_folder(const lang::EnvReader& env);

// Connects the features that must not include each other: the pipeline reaches the tray's
// icon and the run's cancel shortcut through the hooks set here. Runs once, right after the
// application is built, before anything can start a dictation.
void wire_features(App& app);

// Opens storage in `data_dir` (the folder `data_folder` gave, by the descriptor the claim holds:
// InstanceOwner::held; what is logged or shown goes through dirs::shown), starts the background
// work and creates the windows, in a fixed order. Runs once, on the main thread, when the event
// loop is ready. Its error ends start-up; an exception thrown by a step comes back as such an
// error.
Result<void> setup(App& app, const config::Config& config, const std::filesystem::path& data_dir);
// The database's file name in the data folder.
inline constexpr std::string_view kDatabaseName = "quillowind.sqlite3";

// Applies the shortcut settings on an async worker; a failure is logged.
void register_shortcuts_task(App& app);

// Closing "main" only hides it: the application lives on in the tray. Returns true when the
// event was handled here and the shell must not act on it. Main thread.
bool on_window_event(App& app, std::string_view label, platform::WindowEvent event);

}  // namespace lib
