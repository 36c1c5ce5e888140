/*
 * Turns CD audio into a complete M4A file in memory. encode_aac checks the bit rate, gets the
 * packets from the FFmpeg wrapper, measures them for the 'esds' box and the gapless item, then
 * hands the filled track to write_m4a. The functions share no state, and a bad rate or a failed
 * encoder ends the work before any box is built.
 */
#include "apps/ripper/core/aac.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "apps/ffmpeg/audio_codec.h"
#include "apps/ripper/core/m4a.h"

namespace sonvella::ripper {
namespace {

constexpr std::uint32_t aac_frame = 1024;

// Saturates, so that an oversized rate is stored as the largest 32-bit number and not as a small
// wrapped one.
std::uint32_t clamp_u32(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, 0xFFFFFFFFu));
}

// The gapless item: delay, padding and the real frame count, so players drop the priming samples.
Bytes itunsmpb_item(std::uint32_t delay, std::uint32_t padding, std::uint64_t frames) {
  std::string text = fmt::format(" 00000000 {:08X} {:08X} {:016X}", delay, padding, frames);
  for (int i = 0; i < 8; ++i) text += " 00000000";
  return write_freeform_atom("iTunSMPB", text);
}

}  // namespace

Bytes write_descriptor(std::uint8_t tag, std::span<const std::uint8_t> body) {
  Bytes out;
  append_u8(out, tag);
  // A set high bit here would tell a reader that another length byte follows, hence the limit on
  // the body.
  append_u8(out, static_cast<std::uint8_t>(body.size()));
  append_bytes(out, body);
  return out;
}

Bytes esds_box(std::uint32_t largest_frame, std::uint32_t kbps) {
  Bytes config;
  append_u8(config, 0x40);
  append_u8(config, 0x15);
  append_u24_be(config, 6144);
  // Bits per second if each frame were the largest: bytes x 8 x 44100 / 1024, so 1000 bytes give
  // 344531. The product passes 32 bits from 12174 bytes on, hence the 64-bit operand.
  append_u32_be(config, clamp_u32(static_cast<std::uint64_t>(largest_frame) * 352800 >> 10));
  append_u32_be(config, clamp_u32(static_cast<std::uint64_t>(kbps) * 1000));
  constexpr std::array<std::uint8_t, 2> audio_specific = {0x12, 0x10};
  append_bytes(config, write_descriptor(0x05, audio_specific));

  Bytes stream;
  append_u16_be(stream, 0);
  append_u8(stream, 0);
  append_bytes(stream, write_descriptor(0x04, config));
  constexpr std::array<std::uint8_t, 1> sl_config = {0x02};
  append_bytes(stream, write_descriptor(0x06, sl_config));
  return write_full_box("esds", 0, write_descriptor(0x03, stream));
}

std::expected<Bytes, std::string> encode_aac(std::span<const std::uint8_t> pcm, std::uint32_t kbps,
                                             const TagList& tags, const std::optional<Cover>& cover) {
  if (kbps == 0 || kbps > aac_max_kbps) {
    return std::unexpected(fmt::format("The AAC bit rate must be between 1 and {} kbps", aac_max_kbps));
  }
  auto encoded = ffmpeg::encode_aac(pcm, static_cast<std::int64_t>(kbps) * 1000);
  if (!encoded) return std::unexpected(fmt::format("The system's AAC encoder failed ({})", encoded.error().code));

  M4aTrack track;
  track.entry_type = "mp4a";
  std::uint32_t largest = 0;
  for (const auto& packet : encoded->packets) largest = std::max(largest, static_cast<std::uint32_t>(packet.size()));
  track.entry_boxes = esds_box(largest, kbps);
  const auto count = static_cast<std::uint32_t>(encoded->packets.size());
  track.runs.push_back({count, aac_frame});
  track.duration = count * aac_frame;
  const std::uint64_t input_frames = pcm.size() / 4;
  if (encoded->delay > 0) {
    const auto delay = static_cast<std::uint32_t>(encoded->delay);
    // What the packets hold beyond delay and audio: 44100 input frames with a delay of 1024 in 45
    // packets leave 46080 - 1024 - 44100 = 956. Signed, so that a shortfall comes out negative and
    // is written as 0.
    const std::int64_t padding = static_cast<std::int64_t>(track.duration) - delay - static_cast<std::int64_t>(input_frames);
    track.extra_items.push_back(itunsmpb_item(delay, padding > 0 ? static_cast<std::uint32_t>(padding) : 0, input_frames));
  }
  track.frames = std::move(encoded->packets);
  return write_m4a(track, tags, cover);
}

}  // namespace sonvella::ripper
