// The activation settings turned into live keys: the main shortcut (a global shortcut, or a
// single right-hand modifier key watched by the listener), capture mode while the page records
// a new shortcut, and the handler that turns key events into dictation operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "error/error.hpp"
#include "modifier_key/keys.hpp"
#include "modifier_key/modifier_key.hpp"
#include "platform/global_shortcuts.hpp"
#include "shortcuts/registry.hpp"

namespace lib {
struct App;
}

namespace shortcuts {

// Re-registers everything from the stored settings. Fails only when the settings cannot be
// loaded; a shortcut that does not parse or cannot be registered is logged. Blocks an async
// worker while another apply or suspend runs. Not on the main thread.
Result<void> apply(lib::App& app);

// Capture mode: no global shortcut registered, no actions, no cancel text, and the single-key
// listener running and reporting single presses to the page. Ends with the next apply.
void suspend(lib::App& app);

// No key any more, for good: this copy is on its way out, and another copy started meanwhile
// may take the keys. Every later apply leaves them alone too. Not on the main thread.
void let_go(lib::App& app);

// The single key a main-shortcut text names, or None (an accelerator, or nothing).
modifier_key::ModifierKey single_key_of(std::string_view text);

// The global-shortcut facility's handler: looks the id up and hands the action on without
// waiting for it. Ids that are not registered (any more) are ignored. Any thread.
void on_shortcut(lib::App& app, std::uint32_t id, platform::ShortcutState state);

// Performs an action for one key event; a failure is logged. The main shortcut's events must
// run on the registry's presses lane (on_shortcut puts them there).
void run_action(lib::App& app, ShortcutAction action, platform::ShortcutState state);

using modifier_key::Dictation;
using modifier_key::FailureReport;

// One dictation operation for a key event; call it on the presses lane. A start runs here, so
// the lane's next event sees the microphone open. A finish goes to a worker of its own:
// transcribing can take minutes and the keys must not wait for it (a press meanwhile is
// refused as busy, as it is without the lane). A toggle is either, by the microphone's state
// at its turn.
void dictate(lib::App& app, Dictation op, FailureReport report);

}  // namespace shortcuts
