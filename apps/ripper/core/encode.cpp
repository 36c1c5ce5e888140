/*
 * Builds a track's complete file in memory from CD audio and lets it out only after decoding it
 * again. encode_track drives this: build_file picks the encoder and container for the format, then
 * check_encoded compares the result with the same PCM, value by value for ALAC, WAV and AIFF but
 * only by length for MP3 and AAC. FLAC takes a longer path, where the encoder's stream gets its
 * metadata blocks replaced in its own memory. Failures of either stage travel as FlacVerifyError,
 * and exceptions are turned into one at the outer call.
 */
#include "apps/ripper/core/encode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdio>
#include <exception>
#include <new>
#include <thread>

#include <fmt/format.h>

#include "apps/ffmpeg/audio_codec.h"
#include "apps/ripper/core/aac.h"
#include "apps/ripper/core/flac.h"
#include "apps/ripper/core/large_buffer.h"
#include "apps/ripper/core/m4a.h"
#include "apps/ripper/core/mp3.h"
#include "apps/ripper/core/wav_aiff.h"

namespace sonvella::ripper {
namespace {

// Both the track's configuration and its sample runs state this packet length, so it must equal
// the number of frames the ALAC encoder puts in each full packet.
constexpr std::uint32_t alac_frame = 4096;
// How far a lossy file's decoded length may stray from the input: encoder delay and padding.
constexpr std::int64_t lossy_tolerance = 10624;

FlacVerifyError failure(FlacVerifyError::Kind kind, Format format, std::string detail = {}) {
  return FlacVerifyError{kind, format, std::move(detail)};
}

// Puts the value together from its bytes, low byte first, so the result doesn't depend on the
// host's byte order: FE FF becomes 0xFFFE, which is -2. The index counts single 16-bit values,
// left and right separately.
std::int16_t pcm_value(std::span<const std::uint8_t> pcm, std::size_t sample) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[sample * 2] | (pcm[sample * 2 + 1] << 8)));
}

std::optional<FlacVerifyError> check_exact(Format format, std::span<const std::uint8_t> file,
                                           std::span<const std::uint8_t> pcm) {
  const std::size_t expected = pcm.size() / 2;
  auto decoded = decode_for_check(file, format_extension(format), expected);
  if (!decoded) return failure(FlacVerifyError::Kind::mismatch, format, decoded.error());
  // The lengths must agree before the comparisons below, which read the expected number of values
  // from the decoded buffer.
  if (decoded->size() != expected) {
    return failure(FlacVerifyError::Kind::mismatch, format, fmt::format("{} samples, not {}", decoded->size(), expected));
  }
  // Equal audio is the common case and one block compare on a little-endian machine; the value
  // walk below only runs to name the first difference.
  if constexpr (std::endian::native == std::endian::little) {
    if (std::memcmp(decoded->data(), pcm.data(), expected * 2) == 0) return std::nullopt;
  }
  for (std::size_t i = 0; i < expected; ++i) {
    if ((*decoded)[i] != pcm_value(pcm, i)) {
      // Two values, left and right, make one sample, so values 10 and 11 are both reported as
      // sample 5.
      return failure(FlacVerifyError::Kind::mismatch, format, fmt::format("sample {} differs", i / 2));
    }
  }
  return std::nullopt;
}

// Lossy audio never matches value for value, so only the decoded length is compared; a change in
// the sound itself is not noticed here.
std::optional<FlacVerifyError> check_lossy(Format format, std::span<const std::uint8_t> file,
                                           std::span<const std::uint8_t> pcm) {
  auto decoded = decode_for_check(file, format_extension(format), pcm.size() / 2);
  if (!decoded) return failure(FlacVerifyError::Kind::mismatch, format, decoded.error());
  // Both lengths are brought to stereo frames: two values each in the decoded audio, four bytes
  // each in the PCM. They are signed so that the lower bound of a very short track goes below zero
  // instead of wrapping.
  const auto d = static_cast<std::int64_t>(decoded->size() / 2);
  const auto e = static_cast<std::int64_t>(pcm.size() / 4);
  // For ten seconds, 441000 frames, a decoded length from 430376 to 451624 passes.
  if (d < e - lossy_tolerance || d > e + lossy_tolerance) {
    return failure(FlacVerifyError::Kind::mismatch, format, fmt::format("{} samples decoded, not about {}", d, e));
  }
  return std::nullopt;
}

std::expected<Bytes, FlacVerifyError> encode_flac(std::span<const std::uint8_t> pcm, const TagList& tags,
                                                  const std::optional<Cover>& cover) {
  // The encoder's output leaves room for the blocks that go before its frames, so that the file
  // is made in the same memory rather than in a second copy of the track.
  const std::size_t head_room = 4 + 4 + 34 + 4 + vorbis_comment_block(tags).size() +
                                (cover ? 4 + 32 + cover->mime.size() + cover->data.size() : 0) + 4 +
                                flac_padding_size;
  // hardware_concurrency may return 0 when the count is unknown, so at least one thread is asked
  // for. The head room must cover the same blocks that assemble_flac_file writes; a block added
  // there but not here can force the frames into a new allocation.
  auto stream = encode_flac_stream(pcm, std::max(1u, std::thread::hardware_concurrency()), head_room);
  if (!stream) return std::unexpected(failure(FlacVerifyError::Kind::encode, Format::flac, stream.error()));
  // Moving the stream selects the overload that works in its memory; passing it as a plain value
  // would copy all the frames.
  return assemble_flac_file(std::move(*stream), tags, cover);
}

std::expected<Bytes, FlacVerifyError> encode_alac(std::span<const std::uint8_t> pcm, const TagList& tags,
                                                  const std::optional<Cover>& cover) {
  auto encoded = ffmpeg::encode_alac(pcm);
  if (!encoded) return std::unexpected(failure(FlacVerifyError::Kind::encode, Format::alac, encoded.error().message));
  const std::uint64_t frames = pcm.size() / 4;
  std::uint32_t largest = 0;
  // The largest packet size goes into the ALAC configuration, so it has to be known before the
  // entry boxes are written.
  for (const auto& packet : encoded->packets) largest = std::max(largest, static_cast<std::uint32_t>(packet.size()));
  M4aTrack track;
  track.entry_type = "alac";
  track.entry_boxes = write_full_box("alac", 0, alac_specific_config(largest));
  // The packet count is read here because the packets are moved into the track two steps later.
  track.runs = alac_sample_runs(encoded->packets.size(), frames);
  track.duration = static_cast<std::uint32_t>(frames);
  track.frames = std::move(encoded->packets);
  return write_m4a(track, tags, cover);
}

std::expected<Bytes, FlacVerifyError> build_file(Format format, std::uint32_t aac_kbps, Mp3Quality mp3_quality,
                                                 std::span<const std::uint8_t> pcm, const TagList& tags,
                                                 const std::optional<Cover>& cover) {
  // FLAC and ALAC report their own errors in the shared type, while the MP3 and AAC encoders
  // return plain text that is wrapped here. There is no default case, so a value outside the enum
  // falls through to the error at the end.
  switch (format) {
    case Format::flac: return encode_flac(pcm, tags, cover);
    case Format::alac: return encode_alac(pcm, tags, cover);
    case Format::wav: return write_wav(pcm, tags, cover);
    case Format::aiff: return write_aiff(pcm, tags, cover);
    case Format::mp3: {
      auto file = encode_mp3(pcm, mp3_quality, tags, cover);
      if (!file) return std::unexpected(failure(FlacVerifyError::Kind::encode, format, file.error()));
      return std::move(*file);
    }
    case Format::aac: {
      auto file = encode_aac(pcm, aac_kbps, tags, cover);
      if (!file) return std::unexpected(failure(FlacVerifyError::Kind::encode, format, file.error()));
      return std::move(*file);
    }
  }
  return std::unexpected(failure(FlacVerifyError::Kind::encode, format, "unknown format"));
}

}  // namespace

std::string FlacVerifyError::message() const {
  switch (kind) {
    case Kind::encode:
      if (format == Format::flac) return fmt::format("FLAC encoding failed: {}", detail);
      if (format == Format::alac) return fmt::format("ALAC encoding failed: {}", detail);
      // The same detail can therefore read differently by format: running out of memory gives
      // "FLAC encoding failed: out of memory" for FLAC but just "out of memory" for WAV.
      return detail;
    case Kind::not_flac: return "not a FLAC file";
    case Kind::mismatch:
      return fmt::format("the {} file doesn't decode to the audio that was read ({})", format_label(format), detail);
  }
  return detail;
}

// Every packet but the last is taken as full, and the last holds the rest. 10000 frames in 3
// packets give two of 4096 and one of 1808; 8192 frames in 2 packets collapse into a single run.
// The frames must reach past the full packets, or the subtraction wraps.
std::vector<SampleRun> alac_sample_runs(std::size_t packets, std::uint64_t frames) {
  const auto n = static_cast<std::uint32_t>(packets);
  if (n <= 1) return {{n, static_cast<std::uint32_t>(frames)}};
  const std::uint64_t full = static_cast<std::uint64_t>(n - 1) * alac_frame;
  if (frames - full == alac_frame) return {{n, alac_frame}};
  return {{n - 1, alac_frame}, {1, static_cast<std::uint32_t>(frames - full)}};
}

// The fields have no tags, so their order and widths are the format: 4 bytes, six single bytes, 2
// bytes, then three times 4 bytes make the 24.
Bytes alac_specific_config(std::uint32_t max_frame_bytes) {
  Bytes config;
  append_u32_be(config, alac_frame);
  append_u8(config, 0);    // compatibleVersion
  append_u8(config, 16);   // bitDepth
  append_u8(config, 40);   // pb
  append_u8(config, 10);   // mb
  append_u8(config, 14);   // kb
  append_u8(config, 2);    // numChannels
  append_u16_be(config, 255);  // maxRun
  append_u32_be(config, max_frame_bytes);
  append_u32_be(config, 0);  // avgBitRate
  append_u32_be(config, 44100);
  return config;
}

std::expected<Bytes, FlacVerifyError> assemble_flac_file(std::span<const std::uint8_t> stream, const TagList& tags,
                                                         const std::optional<Cover>& cover) {
  return assemble_flac_file(Bytes(stream.begin(), stream.end()), tags, cover);
}

// Walks the encoder's metadata blocks to find STREAMINFO and the first frame, builds a new head in
// a separate buffer, then swaps it in for the old one. The caller's stream is used up on success.
std::expected<Bytes, FlacVerifyError> assemble_flac_file(Bytes&& stream, const TagList& tags,
                                                         const std::optional<Cover>& cover) {
  auto not_flac = [] { return std::unexpected(failure(FlacVerifyError::Kind::not_flac, Format::flac)); };
  // Eight bytes are the marker and one block header, the least that the loop can start on.
  if (stream.size() < 8 || !std::equal(stream.begin(), stream.begin() + 4, "fLaC")) return not_flac();
  std::optional<std::span<const std::uint8_t>> stream_info;
  std::size_t at = 4;
  // A block header is one byte with the last-block flag in its top bit and the type below it, then
  // a 24-bit length: 84 00 00 28 is a last block of type 4 with 40 bytes. Both size checks keep
  // the position within the stream, so the subtractions can't wrap. Afterwards it stands on the
  // first frame.
  for (bool last = false; !last;) {
    if (stream.size() - at < 4) return not_flac();
    last = (stream[at] & 0x80) != 0;
    const int type = stream[at] & 0x7F;
    const std::size_t length = (std::size_t{stream[at + 1]} << 16) | (std::size_t{stream[at + 2]} << 8) | stream[at + 3];
    at += 4;
    if (stream.size() - at < length) return not_flac();
    if (type == 0) stream_info = std::span<const std::uint8_t>(stream).subspan(at, length);
    at += length;
  }
  if (!stream_info) return not_flac();
  // A copy is needed because the bytes are changed below and the view points into the stream,
  // whose memory is rewritten later.
  Bytes info(stream_info->begin(), stream_info->end());
  if (info.size() >= 4) {
    // STREAMINFO begins with the minimum and then the maximum block size, two bytes each. 576 and
    // 4096 would become 4096 and 4096.
    info[0] = info[2];  // the last frame is shorter, but the stream states one block size
    info[1] = info[3];
  }
  Bytes comments = vorbis_comment_block(tags);
  Bytes picture;
  if (cover) {
    picture = flac_picture_block(*cover);
    // A longer block couldn't state its size in the 24-bit length field. Only the picture is given
    // up; the track is still made.
    if (picture.size() >= flac_block_limit) {
      std::fprintf(stderr, "ripper: the cover (%zu bytes) is too large for a FLAC picture block and was left out\n",
                   cover->data.size());
      picture.clear();
      picture.shrink_to_fit();
    }
  }
  const bool with_picture = cover && !picture.empty();
  Bytes padding(flac_padding_size, 0);
  Bytes head;
  head.reserve(4 + 4 + info.size() + 4 + comments.size() + (with_picture ? 4 + picture.size() : 0) + 4 + padding.size());
  append_text(head, "fLaC");
  append_bytes(head, metadata_block(0, false, info));
  append_bytes(head, metadata_block(4, false, comments));
  if (with_picture) append_bytes(head, metadata_block(6, false, picture));
  // This block alone carries the last-block flag, so a new block has to be added before it; a
  // decoder would take anything after it for frames.
  append_bytes(head, metadata_block(1, true, padding));
  // The encoder's own blocks are replaced by these where they stand: the frames move within the
  // stream's memory when it has room for the difference.
  const auto begin = stream.begin();
  // Makes the space before the frames exactly as long as the new head, which then overwrites it.
  // If the old blocks end at byte 86 and the head has 8400 bytes, 8314 zeros go in and the frames
  // start at 8400; a shorter head removes the surplus instead.
  if (head.size() >= at) stream.insert(begin, head.size() - at, 0);
  else stream.erase(begin, begin + static_cast<std::ptrdiff_t>(at - head.size()));
  std::copy(head.begin(), head.end(), stream.begin());
  return std::move(stream);
}

std::expected<std::vector<std::int16_t>, std::string> decode_for_check(std::span<const std::uint8_t> bytes,
                                                                       std::string_view extension,
                                                                       std::size_t expected_samples) {
  return ffmpeg::decode_audio(bytes, extension, expected_samples);
}

// FLAC has a check of its own, the other lossless formats must match exactly, and the lossy ones
// are held to their length. A new format needs a case here as well as in build_file.
std::optional<FlacVerifyError> check_encoded(Format format, std::span<const std::uint8_t> file,
                                             std::span<const std::uint8_t> pcm) {
  switch (format) {
    case Format::flac:
      if (auto detail = check_flac_file(file, pcm)) return failure(FlacVerifyError::Kind::mismatch, format, *detail);
      return std::nullopt;
    case Format::alac:
    case Format::wav:
    case Format::aiff: return check_exact(format, file, pcm);
    case Format::mp3:
    case Format::aac: return check_lossy(format, file, pcm);
  }
  return std::nullopt;
}

std::expected<Bytes, FlacVerifyError> encode_track(Format format, std::uint32_t aac_kbps, Mp3Quality mp3_quality,
                                                   std::span<const std::uint8_t> pcm, const TagList& tags,
                                                   const std::optional<Cover>& cover) {
  // Both building and checking are inside the try, since decoding the file again allocates about
  // as much as the track itself.
  try {
    auto file = build_file(format, aac_kbps, mp3_quality, pcm, tags, cover);
    if (!file) return file;
    // The built bytes are dropped when the check fails, so a caller gets either a file that passed
    // or an error.
    if (auto fault = check_encoded(format, *file, pcm)) return std::unexpected(std::move(*fault));
    return file;
  } catch (const std::bad_alloc&) {
    return std::unexpected(failure(FlacVerifyError::Kind::encode, format, "out of memory"));
  } catch (const std::exception& error) {
    return std::unexpected(failure(FlacVerifyError::Kind::encode, format, error.what()));
  }
}

}  // namespace sonvella::ripper
