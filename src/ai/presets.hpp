// Provider presets: the templates the settings page offers for a new speech-to-text provider,
// and the base address of the built-in service.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

namespace db::seed {
struct Presets;
}

namespace ai {

// The preset id of the built-in service; its provider row is seeded at start-up.
inline constexpr std::string_view kBuiltInPresetId = "quillowind";

struct Preset {
  std::string id;
  std::string label;
  std::string base_url;  // requests go to it plus "/audio/transcriptions"
  std::string default_model;
  std::vector<std::string> models;
  std::string key_url;
  std::string note;
  bool opus = false;  // uploads are Ogg Opus; WAV otherwise
  bool needs_key = false;
};

// The presets, built afresh with their texts in the UI language of this moment.
std::vector<Preset> presets();

// The preset whose id is exactly `id` (case and length), or null. The pointer is into `list`.
const Preset* find_preset(const std::vector<Preset>& list, std::string_view id);

// {"id", "label", "baseUrl", "defaultModel", "models", "keyUrl", "note", "opus", "needsKey"}
util::json::Json to_json(const Preset& preset);

// presets() as a JSON array, in the UI language of this moment.
util::json::Json presets_json();

// True for an http(s) address whose host is exactly 127.0.0.1, [::1] or localhost, with no user
// information and at most a numeric port: the only addresses a test override may name.
bool is_loopback_http_url(std::string_view url);

// The built-in service's base address, ending in "/v1". Tests point it at a loopback server
// with QW_SERVICE_BASE_URL; a value that is not an http(s) address of 127.0.0.1, [::1] or
// localhost is ignored (with one warning per process), so the variable can never send the
// session token elsewhere. The view stays valid for the life of the process. Thread-safe while
// nothing changes the environment.
std::string_view builtin_base_url();

// The presets as the start-up seed needs them: every id, and the built-in service's id and
// address.
db::seed::Presets seed_presets();

}  // namespace ai
