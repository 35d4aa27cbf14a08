/*
 * Chooses WAV or Ogg Opus for a recording from the preset's opus flag and produces the bytes. It
 * either takes the file built during capture or encodes the samples now.
 */
#include "ai/encode.hpp"

#include <utility>

#include "ai/presets.hpp"
#include "audio/wav.hpp"

namespace ai {

bool uses_opus(std::string_view preset_id) {
  const auto list = presets();
  const Preset* preset = find_preset(list, preset_id);
  return preset != nullptr && preset->opus;
}

Result<audio::EncodedAudio> encode_captured(std::string_view preset_id, audio::Captured& captured) {
  const bool opus = uses_opus(preset_id);
  // Only the file of the chosen format is used; when it is absent, the samples are encoded
  // instead.
  auto& built = opus ? captured.ogg_opus : captured.wav;
  if (!built) return encode_for_preset(preset_id, captured.samples);
  audio::EncodedAudio encoded{opus, std::move(*built)};
  // Leaves the optional empty, so a second call for the same recording encodes from the samples.
  built.reset();
  return encoded;
}

Result<audio::EncodedAudio> encode_for_preset(std::string_view preset_id,
                                              std::span<const float> samples) {
  if (!uses_opus(preset_id)) return audio::EncodedAudio{false, audio::encode_wav(samples)};
  auto bytes = audio::opus::encode(samples);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return audio::EncodedAudio{true, std::move(*bytes)};
}

}  // namespace ai
