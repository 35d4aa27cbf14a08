// A recording encoded for the provider it goes to: Ogg Opus for providers whose preset asks for
// it (the built-in service), WAV for every other.
#pragma once

#include <span>
#include <string_view>

#include "audio/audio.hpp"
#include "audio/opus.hpp"
#include "error/error.hpp"

namespace ai {

// Ogg Opus when the preset with exactly this id has its `opus` flag set; WAV otherwise, also
// for an id that no preset has. Only the Opus path can fail (AppError::audio, English text).
// Reads the preset list, so it may run on any thread.
Result<audio::EncodedAudio> encode_for_preset(std::string_view preset_id,
                                              std::span<const float> samples);

// Whether the preset with exactly this id uploads Ogg Opus; the recording then builds that file
// while it is captured.
bool uses_opus(std::string_view preset_id);

// The same choice for a stopped recording: the file built while it was captured when there is
// one of the right kind (moved out of `captured`), else `samples` encoded now. Same bytes
// either way.
Result<audio::EncodedAudio> encode_captured(std::string_view preset_id, audio::Captured& captured);

}  // namespace ai
