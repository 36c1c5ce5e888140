// Track encoding: one ripped track turned into the complete bytes of a tagged FLAC, ALAC, WAV, AIFF,
// MP3 or AAC file, then proven by decoding those bytes again and comparing them with the audio that
// was read. Only a file that passes is returned; nothing is written to disk here.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/ripper/core/byte_writer.h"
#include "apps/ripper/core/cover.h"
#include "apps/ripper/core/m4a.h"
#include "apps/ripper/core/tags.h"
#include "common/rip_format.h"

namespace sonvella::ripper {

// The error of track encoding in every format; the rip ends with it.
struct FlacVerifyError {
  enum class Kind { encode, not_flac, mismatch };
  Kind kind = Kind::encode;
  Format format = Format::flac;
  std::string detail;  // the encoder's message (encode) or what the check found (mismatch)

  // FLAC: "FLAC encoding failed: {}", "not a FLAC file", "the FLAC file doesn't decode to the audio
  // that was read ({})". ALAC encode: "ALAC encoding failed: {}"; other encoders: their sentence
  // unchanged. Other mismatches: "the {label} file doesn't decode to the audio that was read ({})".
  std::string message() const;
  bool operator==(const FlacVerifyError&) const = default;
};

// The whole file of one track, checked. `pcm` is CD audio (16-bit little-endian stereo, 44.1 kHz);
// `aac_kbps` is used only for AAC, `mp3_quality` only for MP3; tags and cover are only read.
// Runs on the caller's thread, keeps no state (but the MP3 encoder's once-loaded library) and never
// throws: allocation and library failures come back as `Encode`.
std::expected<Bytes, FlacVerifyError> encode_track(Format format, std::uint32_t aac_kbps, Mp3Quality mp3_quality,
                                                   std::span<const std::uint8_t> pcm, const TagList& tags,
                                                   const std::optional<Cover>& cover);

// The check that `encode_track` runs for `format` on a built file; none when it passes. Public so
// that a test can alter a file's bytes before the check.
std::optional<FlacVerifyError> check_encoded(Format format, std::span<const std::uint8_t> file,
                                             std::span<const std::uint8_t> pcm);

// The FLAC file made of an encoder's output: "fLaC", its STREAMINFO (minimum block size set to the
// maximum), VORBIS_COMMENT, PICTURE when a cover fits the 24-bit length (else left out with one
// stderr line), PADDING 8192 last, then the encoder's frames. Every other block of the encoder is
// dropped. `NotFlac` when the output is short, lacks "fLaC", runs past its end or has no STREAMINFO.
std::expected<Bytes, FlacVerifyError> assemble_flac_file(std::span<const std::uint8_t> stream, const TagList& tags,
                                                         const std::optional<Cover>& cover);
// The same made in `stream`'s own memory, with no second copy of the frames where its capacity has
// room for the blocks added.
std::expected<Bytes, FlacVerifyError> assemble_flac_file(Bytes&& stream, const TagList& tags,
                                                         const std::optional<Cover>& cover);

// The decoded audio of a whole encoded file as interleaved 16-bit samples, or the decoder's message.
// `expected_samples` (the input's 16-bit values, when known) only sizes the result buffer once.
std::expected<std::vector<std::int16_t>, std::string> decode_for_check(std::span<const std::uint8_t> bytes,
                                                                       std::string_view extension,
                                                                       std::size_t expected_samples = 0);

// The "stts" runs of an ALAC track of `frames` frames in `packets` packets of 4096.
std::vector<SampleRun> alac_sample_runs(std::size_t packets, std::uint64_t frames);

// The 24-byte ALACSpecificConfig (16-bit stereo 44.1 kHz, 4096 frames, avgBitRate 0).
Bytes alac_specific_config(std::uint32_t max_frame_bytes);

}  // namespace sonvella::ripper
