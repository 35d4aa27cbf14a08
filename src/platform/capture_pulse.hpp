// The capture facility on PulseAudio's client API (also served by PipeWire's pulse server).
#pragma once

#include <memory>
#include <string>

#include "platform/capture.hpp"

namespace platform {

// How the sound server lists us among its clients.
struct PulseClient {
  std::string name;  // the product's name
  std::string id;    // the application identifier
};

// Connects lazily, on the first call that needs the server, and again whenever the server went
// away since; a server that is missing fails that call, not the construction.
std::unique_ptr<CaptureBackend> make_pulse_capture(PulseClient client);

}  // namespace platform
