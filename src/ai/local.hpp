// Whether a provider runs on this computer. Defined with the transcription client (transcribe.cpp),
// whose reading of addresses it shares.
#pragma once

#include "db/providers.hpp"

namespace ai::transcribe {

// Whether the provider is a server on this computer: its base URL names a loopback host.
bool runs_on_this_computer(const db::Provider& provider);

}  // namespace ai::transcribe
