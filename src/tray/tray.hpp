// The tray icon as the dictation sees it.
#pragma once

namespace lib {
struct App;
}

namespace tray {

// Switches the icon between its idle and recording images. A no-op until the tray exists.
void set_recording_icon(lib::App& app, bool recording);

}  // namespace tray
