// AAC output: CD audio encoded to AAC-LC by the FFmpeg wrapper, described by our own 'esds' box and
// stored in an M4A file with the gapless item "iTunSMPB". Callable from any thread; never throws.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "apps/ripper/core/byte_writer.h"
#include "apps/ripper/core/cover.h"
#include "apps/ripper/core/tags.h"

namespace sonvella::ripper {

// The encoder gives stereo 44.1 kHz no more than this; above it, it would clamp without saying so.
inline constexpr std::uint32_t aac_max_kbps = 529;

// One MPEG-4 descriptor: tag, one length byte, body (bodies stay below 128 bytes).
Bytes write_descriptor(std::uint8_t tag, std::span<const std::uint8_t> body);

// The 39-byte 'esds' box for AAC-LC stereo 44.1 kHz: the maximum rate from the largest frame,
// the average rate kbps x 1000, both computed without wrapping.
Bytes esds_box(std::uint32_t largest_frame, std::uint32_t kbps);

// The whole .m4a file. Failures: "The AAC bit rate must be between 1 and 529 kbps",
// "The system's AAC encoder failed ({})" with the encoder's error code.
std::expected<Bytes, std::string> encode_aac(std::span<const std::uint8_t> pcm, std::uint32_t kbps,
                                             const TagList& tags, const std::optional<Cover>& cover);

}  // namespace sonvella::ripper
