// The FFmpeg calls the ripper needs: decoding a whole encoded file held in memory to 16-bit
// samples, and the ALAC and AAC encoders over CD audio. Nothing else includes FFmpeg's headers.
// Every function runs on the caller's thread, shares nothing between calls and never throws.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sonvella::ffmpeg {

// A failure of the library: its AVERROR code (negative) and its own message for that code.
struct CodecError {
  int code = 0;
  std::string message;
};

// The default audio stream of a complete file in `bytes`, decoded to interleaved signed 16-bit
// samples in the file's channel order. `extension` ("flac", "m4a", ...) is a hint; the container is
// found from the bytes. Failures: the library's message, "no audio track", "no audio parameters".
// `expected_samples`, when known, sizes the result once instead of growing it frame by frame.
std::expected<std::vector<std::int16_t>, std::string> decode_audio(std::span<const std::uint8_t> bytes,
                                                                   std::string_view extension,
                                                                   std::size_t expected_samples = 0);

// Packets of an encoder in stream order, and the encoder's delay in frames (priming samples).
struct EncodedAudio {
  std::vector<std::vector<std::uint8_t>> packets;
  std::int64_t delay = 0;
};

// CD audio (16-bit little-endian stereo, 44.1 kHz) to ALAC packets of 4096 frames each, the last
// one shorter; a trailing partial frame is ignored.
std::expected<EncodedAudio, CodecError> encode_alac(std::span<const std::uint8_t> pcm);

// CD audio to raw AAC-LC frames (1024 frames each, no ADTS header) at `bit_rate` bits per second.
std::expected<EncodedAudio, CodecError> encode_aac(std::span<const std::uint8_t> pcm, std::int64_t bit_rate);

}  // namespace sonvella::ffmpeg
