#include "audio/opus.hpp"

#include <fmt/format.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/resample.hpp"
#include "audio/wav.hpp"

namespace audio::opus {
namespace {

constexpr int kChannels = 1;
constexpr opus_int32 kBitrate = 24'000;
constexpr std::size_t kFrameSamples = 320;  // 20 ms at 16 kHz
constexpr std::size_t kMaxPacketBytes = 4'000;
// Granule positions and the pre-skip count 48 kHz samples whatever the input rate.
constexpr std::int64_t kGranuleRate = 48'000;
constexpr std::int64_t kGranulePerSample = kGranuleRate / kTargetRate;
constexpr std::int64_t kGranulePerFrame = kGranulePerSample * kFrameSamples;
// With a fill this large libogg ends a page only when its segment table is full (255 lacing
// values) or when asked to; its default fill of 4 kB would cut pages after about 68 packets,
// also when the end of the stream is flushed.
constexpr int kPageFill = 1 << 30;

struct EncoderDeleter {
  void operator()(OpusEncoder* encoder) const { opus_encoder_destroy(encoder); }
};
using EncoderPtr = std::unique_ptr<OpusEncoder, EncoderDeleter>;

AppError opus_failure(std::string_view step, std::string_view call, int code) {
  return AppError::audio(fmt::format("{}: {}: {}", step, call, opus_strerror(code)));
}

AppError ogg_failure(std::string_view call) {
  return AppError::audio(fmt::format("could not write the Ogg stream: {} failed", call));
}

// One logical Ogg stream whose pages are appended to a byte buffer as they complete.
class OggWriter {
 public:
  OggWriter() { ready_ = ogg_stream_init(&stream_, static_cast<int>(kOggStreamSerial)) == 0; }
  ~OggWriter() {
    if (ready_) ogg_stream_clear(&stream_);
  }
  OggWriter(const OggWriter&) = delete;
  OggWriter& operator=(const OggWriter&) = delete;

  bool ready() const { return ready_; }
  std::vector<std::uint8_t>& bytes() { return out_; }

  // Adds a packet (libogg copies its bytes). The first packet added begins the stream.
  bool add(std::span<const std::uint8_t> bytes, std::int64_t granule, bool end_of_stream) {
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char*>(bytes.data());
    packet.bytes = static_cast<long>(bytes.size());
    packet.b_o_s = packet_count_ == 0 ? 1 : 0;
    packet.e_o_s = end_of_stream ? 1 : 0;
    packet.granulepos = granule;
    packet.packetno = packet_count_++;
    return ogg_stream_packetin(&stream_, &packet) == 0;
  }

  // Ends the current page after the packets queued so far (a lone header packet).
  void flush() {
    ogg_page page;
    while (ogg_stream_flush(&stream_, &page) != 0) append(page);
  }

  // Writes out everything queued in pages of up to 255 lacing values, the last one partial.
  void finish() {
    ogg_page page;
    while (ogg_stream_flush_fill(&stream_, &page, kPageFill) != 0) append(page);
  }

  // Writes out only pages whose segment table is full.
  void write_full_pages() {
    ogg_page page;
    while (ogg_stream_pageout_fill(&stream_, &page, kPageFill) != 0) append(page);
  }

 private:
  void append(const ogg_page& page) {
    out_.insert(out_.end(), page.header, page.header + page.header_len);
    out_.insert(out_.end(), page.body, page.body + page.body_len);
  }

  std::vector<std::uint8_t> out_;
  ogg_stream_state stream_{};
  bool ready_ = false;
  std::int64_t packet_count_ = 0;
};

void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// The header packets' sizes are known before they are written, so each is allocated once.
// Grown piece by piece instead, the first insert into the empty buffer inlines vector's
// reallocating path, where GCC 12 at -O3 cannot see that the tail it moves behind the new bytes
// is always empty, and warns of a write past the end (-Wstringop-overflow).
std::vector<std::uint8_t> head_packet(std::uint16_t pre_skip) {
  std::vector<std::uint8_t> head;
  head.reserve(19);
  put_text(head, "OpusHead");
  put_le(head, 1, 1);  // version
  put_le(head, kChannels, 1);
  put_le(head, pre_skip, 2);
  put_le(head, kTargetRate, 4);  // the input rate, for information only
  put_le(head, 0, 2);            // output gain
  put_le(head, 0, 1);            // channel mapping family 0: mono or stereo, no table
  return head;
}

}  // namespace

std::vector<std::uint8_t> tags_packet() {
  constexpr std::string_view kVendor = "Quillowind";
  std::vector<std::uint8_t> tags;
  tags.reserve(8 + 4 + kVendor.size() + 4);
  put_text(tags, "OpusTags");
  put_le(tags, static_cast<std::uint32_t>(kVendor.size()), 4);
  put_text(tags, kVendor);
  put_le(tags, 0, 4);  // no user comments
  return tags;
}

namespace {

// A started stream: the encoder set up and both header pages written.
struct Opened {
  EncoderPtr encoder;
  std::int64_t pre_skip = 0;
};

Result<Opened> open_stream(OggWriter& writer) {
  int code = OPUS_OK;
  EncoderPtr encoder(opus_encoder_create(kTargetRate, kChannels, OPUS_APPLICATION_VOIP, &code));
  if (code != OPUS_OK || !encoder) {
    return std::unexpected(opus_failure("could not start Opus encoding", "opus_encoder_create",
                                        code != OPUS_OK ? code : OPUS_ALLOC_FAIL));
  }
  code = opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(kBitrate));
  if (code != OPUS_OK) {
    return std::unexpected(
        opus_failure("could not set the Opus bitrate", "opus_encoder_ctl", code));
  }
  opus_int32 lookahead = 0;
  code = opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead));
  if (code != OPUS_OK) {
    return std::unexpected(
        opus_failure("could not read the Opus lookahead", "opus_encoder_ctl", code));
  }
  const std::int64_t pre_skip = kGranulePerSample * lookahead;
  if (!writer.ready()) return std::unexpected(ogg_failure("ogg_stream_init"));

  // Each header sits alone on its page, as RFC 7845 requires.
  for (const auto& header : {head_packet(static_cast<std::uint16_t>(pre_skip)), tags_packet()}) {
    if (!writer.add(header, 0, false)) return std::unexpected(ogg_failure("ogg_stream_packetin"));
    writer.flush();
  }
  return Opened{std::move(encoder), pre_skip};
}

using Packet = std::vector<std::uint8_t>;

// One 20 ms frame of 16-bit samples, the unused end silent.
Result<Packet> encode_frame(OpusEncoder* encoder, std::span<const float> samples) {
  std::array<opus_int16, kFrameSamples> frame{};
  std::transform(samples.begin(), samples.end(), frame.begin(), to_i16);
  std::array<unsigned char, kMaxPacketBytes> packet;
  const opus_int32 size =
      opus_encode(encoder, frame.data(), kFrameSamples, packet.data(), kMaxPacketBytes);
  if (size < 0) return std::unexpected(opus_failure("could not encode audio", "opus_encode", size));
  return Packet(packet.begin(), packet.begin() + size);
}

}  // namespace

Result<std::vector<std::uint8_t>> encode(std::span<const float> samples) {
  OggWriter writer;
  auto opened = open_stream(writer);
  if (!opened) return std::unexpected(opened.error());
  auto& [encoder, pre_skip] = *opened;
  writer.bytes().reserve(samples.size() / 10 + 1'024);

  const std::size_t n = samples.size();
  const std::size_t frames = std::max<std::size_t>(1, (n + kFrameSamples - 1) / kFrameSamples);
  for (std::size_t i = 0; i < frames; ++i) {
    // The last frame is padded with silence; an empty recording gives one silent frame.
    const std::size_t begin = std::min(n, kFrameSamples * i);
    const std::size_t end = std::min(n, kFrameSamples * (i + 1));
    auto packet = encode_frame(encoder.get(), samples.subspan(begin, end - begin));
    if (!packet) return std::unexpected(packet.error());

    // The last granule position counts the real samples only, which tells a decoder to drop
    // the padding.
    const bool last = i + 1 == frames;
    const std::int64_t granule =
        last ? pre_skip + kGranulePerSample * static_cast<std::int64_t>(n)
             : pre_skip + kGranulePerFrame * static_cast<std::int64_t>(i + 1);
    if (!writer.add(*packet, granule, last)) {
      return std::unexpected(ogg_failure("ogg_stream_packetin"));
    }
    if (last) {
      writer.finish();
    } else {
      writer.write_full_pages();
    }
  }
  return std::move(writer.bytes());
}

struct Stream::State {
  OggWriter writer;
  EncoderPtr encoder;
  std::int64_t pre_skip = 0;
  std::vector<float> partial;  // the samples of the frame not yet complete
  std::optional<Packet> held;  // the latest frame's packet, not yet in the Ogg stream
  std::int64_t frames_added = 0;
  std::int64_t samples = 0;
};

Stream::Stream(std::unique_ptr<State> state) : state_(std::move(state)) {}
Stream::Stream(Stream&&) noexcept = default;
Stream& Stream::operator=(Stream&&) noexcept = default;
Stream::~Stream() = default;

Result<Stream> Stream::open() {
  auto state = std::make_unique<State>();
  auto opened = open_stream(state->writer);
  if (!opened) return std::unexpected(opened.error());
  state->encoder = std::move(opened->encoder);
  state->pre_skip = opened->pre_skip;
  state->partial.reserve(kFrameSamples);
  return Stream(std::move(state));
}

// The held packet goes into the stream as one that more packets follow, exactly as the whole-
// recording loop adds every packet but the last.
static Result<void> add_held_as_middle(Stream::State& s) {
  if (!s.held) return {};
  const std::int64_t granule = s.pre_skip + kGranulePerFrame * (s.frames_added + 1);
  if (!s.writer.add(*s.held, granule, false))
    return std::unexpected(ogg_failure("ogg_stream_packetin"));
  s.writer.write_full_pages();
  ++s.frames_added;
  s.held.reset();
  return {};
}

Result<void> Stream::push(std::span<const float> samples) {
  auto& s = *state_;
  s.samples += static_cast<std::int64_t>(samples.size());
  while (!samples.empty()) {
    const std::size_t take = std::min(kFrameSamples - s.partial.size(), samples.size());
    s.partial.insert(s.partial.end(), samples.begin(), samples.begin() + take);
    samples = samples.subspan(take);
    if (s.partial.size() < kFrameSamples) break;
    // Whether a complete frame is the last one is known only when more samples come or the
    // recording ends, so its packet is held back until then.
    if (auto added = add_held_as_middle(s); !added) return added;
    auto packet = encode_frame(s.encoder.get(), s.partial);
    if (!packet) return std::unexpected(packet.error());
    s.held = std::move(*packet);
    s.partial.clear();
  }
  return {};
}

Result<std::vector<std::uint8_t>> Stream::finish() {
  auto& s = *state_;
  // A partial frame, or an empty recording's silent one, is the last packet; otherwise the
  // held packet is.
  if (!s.partial.empty() || !s.held) {
    if (auto added = add_held_as_middle(s); !added) return std::unexpected(added.error());
    auto packet = encode_frame(s.encoder.get(), s.partial);
    if (!packet) return std::unexpected(packet.error());
    s.held = std::move(*packet);
    s.partial.clear();
  }
  // The last granule position counts the real samples only.
  if (!s.writer.add(*s.held, s.pre_skip + kGranulePerSample * s.samples, true))
    return std::unexpected(ogg_failure("ogg_stream_packetin"));
  s.writer.finish();
  return std::move(s.writer.bytes());
}

}  // namespace audio::opus
