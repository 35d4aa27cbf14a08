#include "ai/encode.hpp"

#include <utility>

#include "ai/presets.hpp"
#include "audio/wav.hpp"

namespace ai {

Result<audio::EncodedAudio> encode_for_preset(std::string_view preset_id,
                                              std::span<const float> samples) {
  const auto list = presets();
  const Preset* preset = find_preset(list, preset_id);
  if (preset == nullptr || !preset->opus)
    return audio::EncodedAudio{false, audio::encode_wav(samples)};
  auto bytes = audio::opus::encode(samples);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return audio::EncodedAudio{true, std::move(*bytes)};
}

}  // namespace ai
