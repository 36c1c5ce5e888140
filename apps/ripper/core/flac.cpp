#include "apps/ripper/core/flac.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace sonvella::ripper {
namespace {

// The value without leading and trailing characters of the White_Space property.
std::string_view trim_unicode(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  std::int32_t end = 0;
  bool found = false;
  for (std::int32_t i = 0; i < length;) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    if (!found) begin = start;
    found = true;
    end = i;
  }
  return found ? text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)) : std::string_view{};
}

std::string upper_case(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// The encoder's output grows in memory; libFLAC seeks back at the end to rewrite STREAMINFO.
struct MemorySink {
  Bytes bytes;
  std::size_t position = 0;
};

FLAC__StreamEncoderWriteStatus write_sink(const FLAC__StreamEncoder*, const FLAC__byte buffer[], std::size_t count,
                                          std::uint32_t, std::uint32_t, void* data) {
  auto* sink = static_cast<MemorySink*>(data);
  try {
    std::size_t end = sink->position + count;
    if (end > sink->bytes.size()) sink->bytes.resize(end);
    std::memcpy(sink->bytes.data() + sink->position, buffer, count);
    sink->position = end;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  } catch (...) {
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
}

FLAC__StreamEncoderSeekStatus seek_sink(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto* sink = static_cast<MemorySink*>(data);
  if (offset > sink->bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  sink->position = static_cast<std::size_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_sink(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<const MemorySink*>(data)->position;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

struct EncoderDelete {
  void operator()(FLAC__StreamEncoder* encoder) const { FLAC__stream_encoder_delete(encoder); }
};
struct DecoderDelete {
  void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

std::string encoder_failure(FLAC__StreamEncoder* encoder) {
  return FLAC__stream_encoder_get_resolved_state_string(encoder);
}

// The decoder's fault, worded as a sentence; malformed streams and unsupported features are told apart.
std::string decoder_fault(FLAC__StreamDecoderErrorStatus status) {
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC: return "Ill-formed FLAC stream: lost sync";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER: return "Ill-formed FLAC stream: invalid frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH: return "Ill-formed FLAC stream: frame CRC mismatch";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
      return "A currently unsupported feature of the FLAC format was encountered: unparseable stream";
    default: return fmt::format("Ill-formed FLAC stream: {}", FLAC__StreamDecoderErrorStatusString[status]);
  }
}

// State of one check: the file being read, the audio it must match, and the first fault.
struct Check {
  std::span<const std::uint8_t> file;
  std::size_t read_position = 0;
  std::span<const std::uint8_t> pcm;
  std::size_t pcm_position = 0;
  std::uint64_t frame_index = 0;
  std::optional<FLAC__StreamMetadata_StreamInfo> stream_info;
  std::optional<std::string> fault;
};

FLAC__StreamDecoderReadStatus read_file(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                        void* data) {
  auto* check = static_cast<Check*>(data);
  std::size_t left = check->file.size() - check->read_position;
  if (left == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  std::size_t count = std::min(left, *bytes);
  std::memcpy(buffer, check->file.data() + check->read_position, count);
  check->read_position += count;
  *bytes = count;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

std::int16_t pcm_value(std::span<const std::uint8_t> pcm, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[at] | (pcm[at + 1] << 8)));
}

FLAC__StreamDecoderWriteStatus compare_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* data) {
  auto* check = static_cast<Check*>(data);
  if (frame->header.channels != 2) {
    check->fault = "not CD audio";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  for (std::uint32_t i = 0; i < frame->header.blocksize; ++i) {
    if (check->pcm.size() - check->pcm_position < 4) {
      check->fault = "longer than the audio";
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (buffer[0][i] != pcm_value(check->pcm, check->pcm_position) ||
        buffer[1][i] != pcm_value(check->pcm, check->pcm_position + 2)) {
      check->fault = fmt::format("sample {} differs", check->frame_index);
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    check->pcm_position += 4;
    ++check->frame_index;
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void keep_stream_info(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data) {
  if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) static_cast<Check*>(data)->stream_info = metadata->data.stream_info;
}

void keep_fault(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  auto* check = static_cast<Check*>(data);
  if (!check->fault) check->fault = decoder_fault(status);
}

}  // namespace

Bytes metadata_block(std::uint8_t type, bool last, std::span<const std::uint8_t> body) {
  Bytes out;
  out.reserve(4 + body.size());
  append_u8(out, static_cast<std::uint8_t>((last ? 0x80 : 0x00) | (type & 0x7F)));
  append_u24_be(out, static_cast<std::uint32_t>(body.size() & 0xFFFFFF));
  append_bytes(out, body);
  return out;
}

std::vector<std::string> flac_comment_entries(const TagList& tags) {
  std::vector<std::string> entries;
  for (const auto& [key, value] : tags) {
    auto trimmed = trim_unicode(value);
    if (trimmed.empty()) continue;
    entries.push_back(upper_case(key) + "=" + std::string(trimmed));
  }
  return entries;
}

Bytes vorbis_comment_block(const TagList& tags) {
  auto entries = flac_comment_entries(tags);
  Bytes body;
  append_u32_le(body, static_cast<std::uint32_t>(flac_vendor.size()));
  append_text(body, flac_vendor);
  append_u32_le(body, static_cast<std::uint32_t>(entries.size()));
  for (const auto& entry : entries) {
    append_u32_le(body, static_cast<std::uint32_t>(entry.size()));
    append_text(body, entry);
  }
  return body;
}

Bytes flac_picture_block(const Cover& cover) {
  Bytes body;
  body.reserve(32 + cover.mime.size() + cover.data.size());
  append_u32_be(body, 3);
  append_u32_be(body, static_cast<std::uint32_t>(cover.mime.size()));
  append_text(body, cover.mime);
  append_u32_be(body, 0);
  append_u32_be(body, cover.width);
  append_u32_be(body, cover.height);
  append_u32_be(body, 24);
  append_u32_be(body, 0);
  append_u32_be(body, static_cast<std::uint32_t>(cover.data.size()));
  append_bytes(body, cover.data);
  return body;
}

std::expected<Bytes, std::string> encode_flac_stream(std::span<const std::uint8_t> pcm) {
  std::unique_ptr<FLAC__StreamEncoder, EncoderDelete> encoder(FLAC__stream_encoder_new());
  if (!encoder) return std::unexpected(std::string("FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR"));
  auto* e = encoder.get();
  const auto frames = static_cast<std::uint64_t>(pcm.size() / 4);
  bool set = FLAC__stream_encoder_set_channels(e, 2) && FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
             FLAC__stream_encoder_set_sample_rate(e, 44100) && FLAC__stream_encoder_set_compression_level(e, 5) &&
             FLAC__stream_encoder_set_blocksize(e, 4096) && FLAC__stream_encoder_set_do_mid_side_stereo(e, true) &&
             FLAC__stream_encoder_set_loose_mid_side_stereo(e, false) &&
             FLAC__stream_encoder_set_max_lpc_order(e, 10) && FLAC__stream_encoder_set_qlp_coeff_precision(e, 15) &&
             FLAC__stream_encoder_set_apodization(e, "tukey(0.4)") &&
             FLAC__stream_encoder_set_total_samples_estimate(e, frames);
  if (!set) return std::unexpected(encoder_failure(e));
  MemorySink sink;
  sink.bytes.reserve(pcm.size() / 2 + 8192);
  auto init = FLAC__stream_encoder_init_stream(e, write_sink, seek_sink, tell_sink, nullptr, &sink);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) return std::unexpected(encoder_failure(e));
    return std::unexpected(std::string(FLAC__StreamEncoderInitStatusString[init]));
  }
  constexpr std::size_t chunk_frames = 4096;
  std::vector<FLAC__int32> widened(chunk_frames * 2);
  for (std::uint64_t done = 0; done < frames;) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_frames, frames - done));
    for (std::size_t i = 0; i < n * 2; ++i) widened[i] = pcm_value(pcm, static_cast<std::size_t>(done * 4 + i * 2));
    if (!FLAC__stream_encoder_process_interleaved(e, widened.data(), static_cast<std::uint32_t>(n))) {
      return std::unexpected(encoder_failure(e));
    }
    done += n;
  }
  if (!FLAC__stream_encoder_finish(e)) return std::unexpected(encoder_failure(e));
  return std::move(sink.bytes);
}

std::optional<std::string> check_flac_file(std::span<const std::uint8_t> file, std::span<const std::uint8_t> pcm) {
  std::unique_ptr<FLAC__StreamDecoder, DecoderDelete> decoder(FLAC__stream_decoder_new());
  if (!decoder) return std::string("Ill-formed FLAC stream: the decoder could not be made");
  Check check{.file = file, .pcm = pcm};
  auto init = FLAC__stream_decoder_init_stream(decoder.get(), read_file, nullptr, nullptr, nullptr, nullptr,
                                               compare_frame, keep_stream_info, keep_fault, &check);
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) return std::string(FLAC__StreamDecoderInitStatusString[init]);
  bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());
  if (check.fault) return check.fault;
  if (!read || !check.stream_info) {
    return fmt::format("Ill-formed FLAC stream: {}",
                       FLAC__stream_decoder_get_resolved_state_string(decoder.get()));
  }
  const auto& info = *check.stream_info;
  if (info.sample_rate != 44100 || info.channels != 2 || info.bits_per_sample != 16) return std::string("not CD audio");
  std::array<unsigned char, 16> digest{};
  if (!EVP_Digest(pcm.data(), pcm.size(), digest.data(), nullptr, EVP_md5(), nullptr)) return std::string("MD5 differs");
  if (std::memcmp(digest.data(), info.md5sum, digest.size()) != 0) return std::string("MD5 differs");
  read = FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
  if (check.fault) return check.fault;
  if (!read) {
    return fmt::format("Ill-formed FLAC stream: {}",
                       FLAC__stream_decoder_get_resolved_state_string(decoder.get()));
  }
  if (check.pcm_position != pcm.size()) return std::string("shorter than the audio");
  return std::nullopt;
}

}  // namespace sonvella::ripper
