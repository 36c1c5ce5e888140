/*
 * Builds a whole WAV or AIFF file in one memory buffer from 16-bit little-endian stereo samples,
 * tags and a cover. Each writer prepares its small chunks in buffers of their own, since a chunk's
 * size stands before its data, then appends them in its format's byte order. The container's size
 * starts as zero and is patched last.
 */
#include "apps/ripper/core/wav_aiff.h"

#include <array>

#include "apps/ripper/core/large_buffer.h"

namespace sonvella::ripper {
namespace {

struct InfoRow {
  std::string_view key;
  std::string_view id;
};

constexpr std::array<InfoRow, 6> info_rows = {{
    {"TITLE", "INAM"},
    {"ARTIST", "IART"},
    {"ALBUM", "IPRD"},
    {"TRACKNUMBER", "IPRT"},
    {"DATE", "ICRD"},
    {"GENRE", "IGNR"},
}};

// 44100 as an 80-bit IEEE 754 extended number.
constexpr std::array<std::uint8_t, 10> rate_44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

}  // namespace

void write_riff_chunk(Bytes& buffer, std::string_view id, std::span<const std::uint8_t> data) {
  append_text(buffer, id);
  append_u32_le(buffer, static_cast<std::uint32_t>(data.size()));
  append_bytes(buffer, data);
  // The pad keeps the next chunk on an even offset: 5 data bytes store size 5 but take 8 + 5 + 1 =
  // 14.
  if (data.size() % 2 == 1) append_u8(buffer, 0);
}

void write_aiff_chunk(Bytes& buffer, std::string_view id, std::span<const std::uint8_t> data) {
  append_text(buffer, id);
  append_u32_be(buffer, static_cast<std::uint32_t>(data.size()));
  append_bytes(buffer, data);
  if (data.size() % 2 == 1) append_u8(buffer, 0);
}

Bytes write_wav(std::span<const std::uint8_t> pcm, const TagList& tags, const std::optional<Cover>& cover) {
  Bytes format;
  append_u16_le(format, 1);
  append_u16_le(format, 2);
  append_u32_le(format, 44100);
  // Derived values: 44100 frames of 4 bytes a second, a frame being 2 channels of 2 bytes.
  append_u32_le(format, 176400);
  append_u16_le(format, 4);
  append_u16_le(format, 16);

  Bytes info;
  append_text(info, "INFO");
  for (const auto& row : info_rows) {
    auto value = first_tag_value(tags, row.key);
    if (!value) continue;
    Bytes text;
    append_text(text, *value);
    // The closing zero counts in the size: "1999" gives 5, then a pad byte.
    append_u8(text, 0);
    write_riff_chunk(info, row.id, text);
  }
  Bytes id3 = build_id3_tag(tags, cover);

  Bytes file;
  // An upper bound: 12 for the RIFF header, 24 for "fmt ", then a header, data and a possible pad
  // for each other chunk.
  reserve_large(file, 8 + 4 + 24 + 8 + pcm.size() + 1 + 8 + info.size() + 1 + 8 + id3.size() + 1);
  append_text(file, "RIFF");
  append_u32_le(file, 0);  // filled in below, once the body is complete
  append_text(file, "WAVE");
  write_riff_chunk(file, "fmt ", format);
  write_riff_chunk(file, "data", pcm);
  write_riff_chunk(file, "LIST", info);
  write_riff_chunk(file, "id3 ", id3);
  // The first 8 bytes don't count: a 1000-byte file stores 992, low byte first as E0 03 00 00.
  const auto body_size = static_cast<std::uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(body_size >> (8 * i));
  return file;
}

Bytes write_aiff(std::span<const std::uint8_t> pcm, const TagList& tags, const std::optional<Cover>& cover) {
  Bytes common;
  append_u16_be(common, 2);
  append_u32_be(common, static_cast<std::uint32_t>(pcm.size() / 4));
  append_u16_be(common, 16);
  append_bytes(common, rate_44100);

  // Rounded down to even so that pcm[i + 1] stays in range.
  const std::size_t sample_bytes = pcm.size() / 2 * 2;
  Bytes sound;
  reserve_large(sound, 8 + sample_bytes);
  // Offset and block size, both zero: the samples follow directly.
  append_u32_be(sound, 0);
  append_u32_be(sound, 0);
  for (std::size_t i = 0; i < sample_bytes; i += 2) {
    sound.push_back(pcm[i + 1]);
    sound.push_back(pcm[i]);
  }
  Bytes id3 = build_id3_tag(tags, cover);

  Bytes file;
  reserve_large(file, 12 + 8 + common.size() + 8 + sound.size() + 8 + id3.size() + 1);
  append_text(file, "FORM");
  append_u32_be(file, 0);  // filled in below
  append_text(file, "AIFF");
  write_aiff_chunk(file, "COMM", common);
  write_aiff_chunk(file, "SSND", sound);
  write_aiff_chunk(file, "ID3 ", id3);
  const auto body_size = static_cast<std::uint32_t>(file.size() - 8);
  // High byte first here: 992 becomes 00 00 03 E0.
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(body_size >> (8 * (3 - i)));
  return file;
}

}  // namespace sonvella::ripper
