/*
 * Checks the Ogg Opus bytes from audio::opus::encode by reading them back with libogg and decoding
 * them with libopus. read_ogg splits a file into pages, recording each page's header fields, the
 * packets that end on it, and counts of unreadable bytes and packet gaps. The tests then assert
 * page layout, the head and tags packets, granule positions and pre-skip. fresh_lookahead ties the
 * pre-skip to a separately created 16 kHz mono VoIP encoder. A corrupted-file test proves the
 * read-back notices damage, and a decode test checks that the audio lines up with the input once
 * the encoder delay is dropped.
 */
#include "audio/opus.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <opus/opus.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "audio/wav.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Page {
  bool bos = false;
  bool eos = false;
  std::int64_t granule = 0;
  std::uint32_t serial = 0;
  long number = 0;
  // Number of lacing values, taken from byte 26 of the raw page header.
  int segments = 0;
  std::vector<Bytes> packets;  // the packets that end on this page
};

struct OggFile {
  std::vector<Page> pages;
  std::size_t skipped = 0;  // bytes libogg could not read as a page (a bad CRC, say)
  // Set when ogg_stream_packetout reports a hole in the packet sequence.
  bool packet_gap = false;
};

// Reads a file back with libogg, which accepts a page only when its CRC matches.
OggFile read_ogg(const Bytes& bytes) {
  OggFile file;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  // The whole file goes to libogg in one buffer, so pageseek never has to wait for more data.
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(bytes.size()));
  std::memcpy(buffer, bytes.data(), bytes.size());
  ogg_sync_wrote(&sync, static_cast<long>(bytes.size()));

  ogg_stream_state stream;
  bool stream_ready = false;
  ogg_page page;
  for (;;) {
    // pageseek returns 0 when no complete page remains. A negative value is a count of bytes it
    // skipped, and a positive value means a page was found.
    const long seek = ogg_sync_pageseek(&sync, &page);
    if (seek == 0) break;
    if (seek < 0) {
      file.skipped += static_cast<std::size_t>(-seek);
      continue;
    }
    Page p;
    p.bos = ogg_page_bos(&page) != 0;
    p.eos = ogg_page_eos(&page) != 0;
    p.granule = ogg_page_granulepos(&page);
    p.serial = static_cast<std::uint32_t>(ogg_page_serialno(&page));
    p.number = ogg_page_pageno(&page);
    p.segments = page.header[26];
    if (!stream_ready) {
      // A single logical stream is assumed: the stream state takes the serial number of the first
      // page read.
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      stream_ready = true;
    }
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    // Drains every packet completed by this page. A negative result marks a gap, and reading goes
    // on.
    for (int r; (r = ogg_stream_packetout(&stream, &packet)) != 0;) {
      if (r < 0) {
        file.packet_gap = true;
        continue;
      }
      p.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
    }
    file.pages.push_back(std::move(p));
  }
  // Whatever is left unread at the end is an incomplete page.
  file.skipped += static_cast<std::size_t>(sync.fill - sync.returned);
  if (stream_ready) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return file;
}

// Lets unique_ptr release the encoder through libopus on every return path.
struct EncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};

// The lookahead of an encoder set up the way the production code sets up its own.
int fresh_lookahead() {
  int error = 0;
  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder(
      opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error));
  EXPECT_EQ(error, OPUS_OK);
  opus_int32 lookahead = 0;
  EXPECT_EQ(opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead)), OPUS_OK);
  return lookahead;
}

// The expected 19-byte head packet. The pre-skip goes little-endian into bytes 10 and 11, and all
// other bytes are fixed.
Bytes expected_head(std::uint16_t pre_skip) {
  return {'O',
          'p',
          'u',
          's',
          'H',
          'e',
          'a',
          'd',
          1,
          1,
          std::uint8_t(pre_skip),
          std::uint8_t(pre_skip >> 8),
          0x80,
          0x3E,
          0,
          0,
          0,
          0,
          0};
}

// A tone sampled at 16 kHz, the rate the encoder is given.
std::vector<float> sine(std::size_t n, double hz, double amplitude) {
  std::vector<float> samples(n);
  for (std::size_t i = 0; i < n; ++i) {
    samples[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * i / 16000));
  }
  return samples;
}

// When encode fails, the test is marked failed and an empty buffer is returned, so callers can
// still read it back.
Bytes encode_ok(const std::vector<float>& samples) {
  auto bytes = audio::opus::encode(samples);
  EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error().text());
  return bytes ? *bytes : Bytes{};
}

TEST(OpusTags, IsTheFixedCommentHeader) {
  const Bytes expected = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 10,  0, 0, 0, 'Q',
                          'u', 'i', 'l', 'l', 'o', 'w', 'i', 'n', 'd', 0, 0, 0, 0};
  EXPECT_EQ(audio::opus::tags_packet(), expected);
}

// For a given input length: the expected number of audio packets and the last page's granule
// position above the pre-skip.
struct ShortCase {
  std::size_t samples;
  std::size_t packets;
  std::int64_t granule_after_pre_skip;
};

// Short recordings fit on one audio page: head page, tags page, then every packet on a third
// page that ends the stream with the granule position of the real samples.
TEST(OggOpus, ShortRecordingsAreThreePages) {
  const int lookahead = fresh_lookahead();
  const std::int64_t pre_skip = 3 * lookahead;
  // 0 samples still give one packet, 640 give two, and 641 spill into a third. The granule counts
  // three per input sample, 640 × 3 = 1920 and 641 × 3 = 1923, so it records the real length, not
  // the padded packets.
  const ShortCase cases[] = {{0, 1, 0}, {640, 2, 1920}, {641, 3, 1923}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    const OggFile file = read_ogg(encode_ok(sine(c.samples, 440, 0.5)));
    EXPECT_EQ(file.skipped, 0u);
    EXPECT_FALSE(file.packet_gap);
    ASSERT_EQ(file.pages.size(), 3u);

    for (std::size_t i = 0; i < file.pages.size(); ++i) {
      const Page& page = file.pages[i];
      // Every page carries the fixed serial and pages are numbered from 0. Only the first begins
      // the stream and only the last ends it.
      EXPECT_EQ(page.serial, audio::opus::kOggStreamSerial);
      EXPECT_EQ(page.number, static_cast<long>(i));
      EXPECT_EQ(page.bos, i == 0);
      EXPECT_EQ(page.eos, i == 2);
    }
    const Page& head = file.pages[0];
    ASSERT_EQ(head.packets.size(), 1u);
    EXPECT_EQ(head.packets[0], expected_head(static_cast<std::uint16_t>(pre_skip)));
    EXPECT_EQ(head.granule, 0);

    const Page& tags = file.pages[1];
    ASSERT_EQ(tags.packets.size(), 1u);
    EXPECT_EQ(tags.packets[0], audio::opus::tags_packet());
    EXPECT_EQ(tags.granule, 0);

    const Page& audio_page = file.pages[2];
    EXPECT_EQ(audio_page.packets.size(), c.packets);
    EXPECT_EQ(audio_page.granule, pre_skip + c.granule_after_pre_skip);
    for (const Bytes& packet : audio_page.packets) {
      // Each audio packet holds 320 samples at 16 kHz.
      EXPECT_EQ(
          opus_packet_get_nb_samples(packet.data(), static_cast<opus_int32>(packet.size()), 16000),
          320);
    }
  }
}

// Uses an empty recording, whose head page still carries the pre-skip in bytes 10 and 11. It must
// also be positive, since a zero lookahead would make the equality hold trivially.
TEST(OggOpus, PreSkipIsThreeTimesTheLookahead) {
  const OggFile file = read_ogg(encode_ok({}));
  ASSERT_FALSE(file.pages.empty());
  ASSERT_EQ(file.pages[0].packets.size(), 1u);
  const Bytes& head = file.pages[0].packets[0];
  ASSERT_EQ(head.size(), 19u);
  const int pre_skip = head[10] | (head[11] << 8);
  EXPECT_EQ(pre_skip, 3 * fresh_lookahead());
  EXPECT_GT(pre_skip, 0);
}

// The read-back above is only meaningful if libogg really rejects a damaged page.
TEST(OggOpus, DamagedPageIsRejectedOnReadBack) {
  Bytes bytes = encode_ok(sine(641, 440, 0.5));
  // Flips one bit inside the last page so its CRC no longer matches. libogg then skips that page,
  // and only the head and tags pages remain.
  bytes[bytes.size() - 3] ^= 0x10;
  const OggFile file = read_ogg(bytes);
  EXPECT_GT(file.skipped, 0u);
  EXPECT_EQ(file.pages.size(), 2u);
}

// A minute of audio: the header pages, then pages of 255 packets (one lacing value each) that
// end at granule positions counting 960 per packet, and a last, partial page.
TEST(OggOpus, LongRecordingFillsPagesOf255Packets) {
  const int lookahead = fresh_lookahead();
  const std::int64_t pre_skip = 3 * lookahead;
  // 60 s at 16 kHz is 960000 samples, or 3000 packets of 320. 3000 / 255 gives 11 full pages, and
  // the last page holds 3000 − 2805 = 195 packets.
  const std::size_t n = 60 * 16000;
  std::vector<float> samples = sine(n, 300, 0.3);
  const auto overtone = sine(n, 2300, 0.2);
  for (std::size_t i = 0; i < n; ++i) samples[i] += overtone[i];

  const OggFile file = read_ogg(encode_ok(samples));
  EXPECT_EQ(file.skipped, 0u);
  EXPECT_FALSE(file.packet_gap);

  const std::size_t frames = n / 320;  // 3000
  const std::size_t full_pages = frames / 255;
  ASSERT_EQ(file.pages.size(), 2 + full_pages + 1);
  std::size_t packets_seen = 0;
  for (std::size_t i = 2; i < file.pages.size(); ++i) {
    const Page& page = file.pages[i];
    // A packet under 255 bytes needs exactly one lacing value, so 255 packets fill the 255
    // segments a page allows.
    for (const Bytes& packet : page.packets) ASSERT_LT(packet.size(), 255u);
    packets_seen += page.packets.size();
    EXPECT_EQ(page.eos, i + 1 == file.pages.size());
    if (i + 1 < file.pages.size()) {
      EXPECT_EQ(page.segments, 255) << "page " << i;
      EXPECT_EQ(page.packets.size(), 255u) << "page " << i;
      // A full page ends at 960 per packet seen so far, which is 320 samples times 3.
      EXPECT_EQ(page.granule, pre_skip + 960 * static_cast<std::int64_t>(packets_seen));
    } else {
      EXPECT_EQ(page.packets.size(), frames - 255 * full_pages);
      // The last page gives the true length: pre-skip plus 3 × 960000.
      EXPECT_EQ(page.granule, pre_skip + 3 * static_cast<std::int64_t>(n));
    }
  }
  EXPECT_EQ(packets_seen, frames);
}

// Normalised correlation over the first n samples: near 1 when the shapes match, near 0 when they
// are unrelated.
double correlation(const std::vector<float>& a, const std::vector<float>& b, std::size_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < n; ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// One second of a 1 kHz tone is encoded and its pages are read back. Every audio packet is decoded
// to 16-bit and scaled into floats.
TEST(OggOpus, DecodesBackToTheInput) {
  const std::size_t n = 16000;
  const auto input = sine(n, 1000, 0.5);
  const OggFile file = read_ogg(encode_ok(input));
  ASSERT_EQ(file.skipped, 0u);

  int error = 0;
  OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
  ASSERT_EQ(error, OPUS_OK);
  std::vector<float> decoded;
  std::vector<opus_int16> frame(320);
  for (std::size_t i = 2; i < file.pages.size(); ++i) {
    for (const Bytes& packet : file.pages[i].packets) {
      const int got = opus_decode(decoder, packet.data(), static_cast<opus_int32>(packet.size()),
                                  frame.data(), 320, 0);
      ASSERT_EQ(got, 320);
      for (int k = 0; k < got; ++k) decoded.push_back(frame[k] / 32768.0f);
    }
  }
  opus_decoder_destroy(decoder);

  // The pre-skip, in 16 kHz samples, is the encoder's delay: dropping it aligns the output.
  const std::size_t skip = static_cast<std::size_t>(fresh_lookahead());
  ASSERT_GT(decoded.size(), skip);
  const std::vector<float> aligned(decoded.begin() + static_cast<std::ptrdiff_t>(skip),
                                   decoded.end());
  EXPECT_GT(correlation(input, aligned, aligned.size()), 0.9);

  // Misaligned by a quarter period of the tone, the match is gone: the check sees the timing.
  const std::vector<float> shifted(aligned.begin() + 4, aligned.end());
  // At 1 kHz a period is 16 samples, so a shift of 4 sets a sine against a cosine, whose product
  // averages near zero.
  EXPECT_LT(correlation(input, shifted, shifted.size()), 0.2);
}

}  // namespace
