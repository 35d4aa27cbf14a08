// The tray's texts in both UI languages.
#pragma once

#include <string>
#include <string_view>

#include "state/state.hpp"

namespace tray::texts {

// "open", "settings" and "quit"; empty for any other id.
std::string_view item(std::string_view id, bool chinese);
// The "dictate" item reads by the microphone, not by the stage.
std::string_view dictate(bool capturing, bool chinese);
std::string update(std::string_view version, bool chinese);
std::string_view tooltip(state::Stage stage, bool chinese);
// The tooltip while the program waits for the dictation under way before it quits.
std::string_view keeping(bool chinese);

}  // namespace tray::texts
