// FLAC output: the encoder run over CD audio, the builders of the fixed metadata layout every
// FLAC file of a rip has (STREAMINFO, VORBIS_COMMENT, PICTURE, PADDING), and the check that decodes
// an assembled file and compares it with the audio that was read. Pure functions over byte
// buffers, callable from any thread; nothing here throws.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apps/ripper/core/byte_writer.h"
#include "apps/ripper/core/cover.h"
#include "apps/ripper/core/tags.h"

namespace sonvella::ripper {

inline constexpr std::string_view flac_vendor = "Sonvella CD Ripper 0.3.0";
inline constexpr std::size_t flac_padding_size = 8192;
// The 24-bit length field: a body this long or longer can't be written truthfully.
inline constexpr std::size_t flac_block_limit = 1u << 24;

// The 4-byte header (last flag, type 0..127, 24-bit big-endian length) followed by the body.
Bytes metadata_block(std::uint8_t type, bool last, std::span<const std::uint8_t> body);

// "KEY=value" per tag in list order: key upper-cased (full Unicode), value trimmed of Unicode white
// space; entries whose value is blank are skipped.
std::vector<std::string> flac_comment_entries(const TagList& tags);

// The VORBIS_COMMENT body: vendor, count and comments, little-endian lengths, no framing bit.
Bytes vorbis_comment_block(const TagList& tags);

// The PICTURE body: front cover, the MIME type, no description, size, depth 24, the bytes.
Bytes flac_picture_block(const Cover& cover);

// The whole output of the FLAC encoder for CD audio (block size 4096, mid-side, LPC order 10,
// 15-bit coefficients, tukey(0.4)), STREAMINFO rewritten with MD5 and totals at the end.
// Failure: the encoder's own description of its state. Runs in parallel: a track of more than 64
// blocks is cut into up to `workers` stretches of whole blocks (one per processor by default), each
// encoded on a thread of its own, and their frames renumbered into one stream with STREAMINFO and
// MD5 worked out here; the bytes equal those of one encoder. Returns when every thread is done.
std::expected<Bytes, std::string> encode_flac_stream(std::span<const std::uint8_t> pcm);
// `head_room`: capacity the result keeps beyond the stream, for blocks a caller puts before its frames.
std::expected<Bytes, std::string> encode_flac_stream(std::span<const std::uint8_t> pcm, unsigned workers,
                                                     std::size_t head_room = 0);

// Decodes the assembled file with libFLAC and compares it with `pcm`; none when every frame matches,
// else the detail: the decoder's description of a fault, "not CD audio", "MD5 differs",
// "sample {} differs", "longer than the audio" or "shorter than the audio". A long file is first
// checked on one thread per processor (stretches of frames cut at frame headers); only when that
// finds anything off does the one-pass check run and word it. Returns when every thread is done.
std::optional<std::string> check_flac_file(std::span<const std::uint8_t> file, std::span<const std::uint8_t> pcm);

}  // namespace sonvella::ripper
