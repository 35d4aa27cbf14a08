// The provider commands: list, create, update and delete the speech-to-text providers, check one
// before it is saved, and list the presets a new one starts from. Creating and deleting keep the
// settings' default provider pointing at a usable row.
#pragma once

#include <vector>

#include "db/providers.hpp"
#include "error/error.hpp"

namespace lib {
class CommandTable;
struct App;
}  // namespace lib

namespace commands {

void register_providers(lib::CommandTable& table);

// Half a second of a quiet 220 Hz sine at 16 kHz: enough for a provider to accept the upload,
// too little and too plain to be heard as words.
std::vector<float> check_tone();

// Sends the check tone to an unsaved provider made from `input`. A reply with no text still
// proves the provider reachable and willing, so it counts as success. Blocks on the network;
// run it on an async worker.
Result<void> check_provider(lib::App& app, const db::ProviderInput& input);

}  // namespace commands
