// Re-transcription: a stored take's recording sent to the provider again, through the same
// encoder and client as a dictation, without the microphone, the overlay, the status or the
// paste.
#pragma once

#include <string_view>

#include "db/takes.hpp"
#include "error/error.hpp"

namespace lib {
struct App;
}

namespace pipeline {

// Rewrites the take with the provider's new text and announces "history". A failed request is
// recorded in the take's `error` alone (and announced); the reply is then that failure. Only a
// take that had failed gets a usage row, dated with the take's own time: a good take's words
// are in the calendar already. Runs on an async worker; takes no lock and not the microphone.
Result<db::Take> retranscribe(lib::App& app, std::string_view id);

}  // namespace pipeline
