// WAV and AIFF output: CD audio written as it is into a RIFF/WAVE or FORM/AIFF file in memory, with
// the tags as an ID3 chunk (and, in WAV, a LIST/INFO chunk). Pure functions, callable from any
// thread; they report no error. Every size is 32-bit: CD audio never comes near 4 GiB.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "apps/ripper/core/byte_writer.h"
#include "apps/ripper/core/cover.h"
#include "apps/ripper/core/tags.h"

namespace sonvella::ripper {

// Appends identifier, size (without the pad byte) and data, then a 00 pad byte when the size is odd;
// the size is little-endian for RIFF and big-endian for AIFF.
void write_riff_chunk(Bytes& buffer, std::string_view id, std::span<const std::uint8_t> data);
void write_aiff_chunk(Bytes& buffer, std::string_view id, std::span<const std::uint8_t> data);

// "fmt " (PCM 2 x 16 bit, 44100), "data", "LIST"/"INFO", "id3 ".
Bytes write_wav(std::span<const std::uint8_t> pcm, const TagList& tags, const std::optional<Cover>& cover);
// "COMM", "SSND" (samples swapped to big-endian; an odd last byte dropped), "ID3 ".
Bytes write_aiff(std::span<const std::uint8_t> pcm, const TagList& tags, const std::optional<Cover>& cover);

}  // namespace sonvella::ripper
