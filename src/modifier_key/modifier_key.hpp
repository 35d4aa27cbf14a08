// The single-key listener of the application: its presses become dictation operations and,
// while a shortcut is being captured, "quillowind://modifier-key" events for the page.
#pragma once

#include <cstdint>
#include <functional>

#include "error/error.hpp"
#include "modifier_key/listener.hpp"

namespace lib {
struct App;
}

namespace modifier_key {

// The dictation operation a key event asks for: a single key's hold starts, its release
// finishes, its tap toggles. The shortcut registration uses the same words for the main key.
enum class Dictation : std::uint8_t { Start, Finish, Toggle };
using FailureReport = std::function<void(const AppError&)>;
// Hands one operation on without waiting for it; `report` is told of its failure. The shortcut
// registration supplies it, queuing the operation on the lane the main shortcut's presses
// share, so that a release never overtakes its press.
using Dispatch = std::function<void(Dictation op, FailureReport report)>;

// Ties `listener` to the application (the first call does: its decisions go to `dispatch`,
// its captures become events) and starts it once; blocks until its thread has reported. A
// failure is logged and the next call tries again. Not on the main thread.
void start(lib::App& app, Listener& listener, Dispatch dispatch);

}  // namespace modifier_key
