/*
 * Turns 16-bit stereo PCM into a FLAC stream, builds metadata blocks for it, and proves a finished
 * file against the PCM it came from. Encoding and checking split their work alike: blocks of 4096
 * frames are shared out among threads, the MD5 gets a thread of its own, and results are read only
 * after all of them have joined. Encoded pieces pass through a renumbering step before they are
 * joined. The parallel check can only say yes; on no, or on an exception, a single decoder goes
 * through the whole file and words the result. libFLAC callbacks reach their state through the
 * void pointer.
 */
#include "apps/ripper/core/flac.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <thread>

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "apps/ripper/core/large_buffer.h"

namespace sonvella::ripper {
namespace {

// The value without leading and trailing characters of the White_Space property.
std::string_view trim_unicode(std::string_view text) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  std::int32_t end = 0;
  bool found = false;
  // U8_NEXT moves i past a whole code point and gives a negative value for ill-formed bytes, which
  // therefore count as text and are kept. White space between words moves neither bound: for " a b
  // " begin ends at 1 and end at 4, giving "a b".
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
  // The root locale keeps the result independent of the user's language; under Turkish rules "i"
  // would not become "I". Full case mapping may lengthen the text, as "ß" becomes "SS".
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

// Writes at the sink's position, which is not always its end: after a seek back the encoder
// overwrites earlier bytes, and the buffer grows only when the write runs past its size.
// Exceptions stop here, since they must not unwind through libFLAC's C code.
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
  // An offset equal to the size is allowed, as that is where the next append goes; beyond it there
  // would be a gap of bytes the encoder never wrote.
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

// The returned string is a copy of libFLAC's text for the current state, so call this before
// anything else changes that state.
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
  // The bytes being read now; read_file replaces this span with `then` when it runs out, so
  // read_position counts from the start of the current span, not of the file.
  std::span<const std::uint8_t> file;
  std::size_t read_position = 0;
  // A stretch of a file is checked as its metadata followed by some of its frames.
  std::span<const std::uint8_t> then;
  // Where in the track `pcm` begins, counted in stereo frames; it stays 0 when the whole file is
  // checked.
  std::uint64_t first_sample = 0;
  bool numbered_in_order = true;
  std::span<const std::uint8_t> pcm;
  // Bytes of `pcm` already matched, always a multiple of 4. At the end it must equal the size of
  // `pcm`, or the stream was too short.
  std::size_t pcm_position = 0;
  std::uint64_t frame_index = 0;
  std::optional<FLAC__StreamMetadata_StreamInfo> stream_info;
  std::optional<std::string> fault;
};

// Joins two spans into one input without copying them. On entry *bytes is the room in the
// decoder's buffer, on return the count delivered. End of stream is reported only when both spans
// are used up, so the decoder passes from metadata to the chosen frames without noticing the jump.
FLAC__StreamDecoderReadStatus read_file(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                        void* data) {
  auto* check = static_cast<Check*>(data);
  std::size_t left = check->file.size() - check->read_position;
  if (left == 0 && !check->then.empty()) {
    check->file = check->then;
    check->then = {};
    check->read_position = 0;
    left = check->file.size();
  }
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

// The low byte comes first. The step through uint16_t makes the sign come out right: bytes 34 FF
// give 0xFF34, which becomes -204. The caller must make sure that at + 1 is within the audio.
std::int16_t pcm_value_at_byte(std::span<const std::uint8_t> pcm, std::size_t at) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[at] | (pcm[at + 1] << 8)));
}

FLAC__StreamDecoderWriteStatus compare_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* data) {
  auto* check = static_cast<Check*>(data);
  // This has to come before the loop, which reads both buffer[0] and buffer[1].
  if (frame->header.channels != 2) {
    check->fault = "not CD audio";
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  // Samples alone would not reveal a frame with a wrong number, so the position is compared too.
  // In a stretch starting at sample 307200, the frame that follows 4096 matched ones must say
  // 311296. The result is only noted here; stretch_matches acts on it, the one-pass check does
  // not.
  if (frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER &&
      frame->header.number.sample_number != check->first_sample + check->pcm_position / 4)
    check->numbered_in_order = false;
  for (std::uint32_t i = 0; i < frame->header.blocksize; ++i) {
    if (check->pcm.size() - check->pcm_position < 4) {
      check->fault = "longer than the audio";
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (buffer[0][i] != pcm_value_at_byte(check->pcm, check->pcm_position) ||
        buffer[1][i] != pcm_value_at_byte(check->pcm, check->pcm_position + 2)) {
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
  // The first fault is kept, because later ones are often just its consequences while the decoder
  // looks for sync again.
  if (!check->fault) check->fault = decoder_fault(status);
}


// CRC-8 (polynomial 0x07) of a frame header and CRC-16 (polynomial 0x8005) of a whole frame, as the
// FLAC format defines them; byte tables built once.
constexpr std::array<std::uint8_t, 256> crc8_table = [] {
  // Entry i is the CRC of the single byte i. The shifts may leave bits above the eighth, but only
  // bit 7 is tested and the cast drops the rest: for i = 1, seven shifts give 0x80, the eighth
  // gives 0x100 ^ 0x07, and 0x07 is stored.
  std::array<std::uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? ((crc << 1) ^ 0x07) : (crc << 1);
    table[i] = static_cast<std::uint8_t>(crc);
  }
  return table;
}();
constexpr std::array<std::uint16_t, 256> crc16_table = [] {
  // Same scheme with the byte placed in the upper half of a 16-bit register, so entry 1 is 0x8005.
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? ((crc << 1) ^ 0x8005) : (crc << 1);
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}();

std::uint8_t frame_crc8(std::span<const std::uint8_t> bytes) {
  std::uint8_t crc = 0;
  for (std::uint8_t byte : bytes) crc = crc8_table[crc ^ byte];
  return crc;
}

std::uint16_t frame_crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : bytes) crc = static_cast<std::uint16_t>((crc << 8) ^ crc16_table[(crc >> 8) ^ byte]);
  return crc;
}

// The frame number as the format codes it (UTF-8 style, up to 6 bytes for 31 bits).
void append_frame_number(Bytes& out, std::uint32_t number) {
  if (number < 0x80) {
    out.push_back(static_cast<std::uint8_t>(number));
    return;
  }
  // The thresholds are the largest ranges that 1 to 4 continuation bytes of 6 bits can carry
  // beside the lead byte's own bits. 300 is below 0x800, so it takes one: the lead mask is 0xC0,
  // 300 >> 6 is 4, the low six bits are 0x2C, and the bytes are C4 AC.
  int continuation = number < 0x800 ? 1 : number < 0x10000 ? 2 : number < 0x200000 ? 3 : number < 0x4000000 ? 4 : 5;
  const std::uint8_t lead_mask = static_cast<std::uint8_t>(0xFF << (7 - continuation));
  out.push_back(static_cast<std::uint8_t>(lead_mask | (number >> (6 * continuation))));
  for (int i = continuation - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(0x80 | ((number >> (6 * i)) & 0x3F)));
}

// Appends one frame of a fixed-block-size stream to `out` with its number replaced; the header's
// CRC-8 and the frame's CRC-16 are made anew. False when the bytes are not such a frame.
bool append_renumbered_frame(Bytes& out, std::span<const std::uint8_t> frame, std::uint32_t number) {
  // 0xFF 0xF8 is the sync code with the fixed-block-size flag; a variable-block-size frame has
  // 0xF9 and carries a sample number instead, which must not be renumbered this way. All the
  // checks come before the first insert, so a false return leaves `out` unchanged.
  if (frame.size() < 8 || frame[0] != 0xFF || frame[1] != 0xF8) return false;
  int number_length = 1;
  if (frame[4] & 0x80) {
    // The count of leading one bits in the first byte is the length of the coded number. One bit
    // alone marks a continuation byte, which can't begin a number.
    number_length = std::countl_one(frame[4]);
    if (number_length < 2 || number_length > 6) return false;
  }
  const int block_code = frame[2] >> 4;
  const int rate_code = frame[2] & 0x0F;
  // Some block size and sample rate codes put the real value in one or two bytes after the frame
  // number. A short last block can need this: with block code 7 and a one-byte number, the header
  // is 4 + 1 + 2 + 1 = 8 bytes.
  const std::size_t extra = (block_code == 6 ? 1 : block_code == 7 ? 2 : 0) + (rate_code == 12 ? 1 : rate_code == 13 || rate_code == 14 ? 2 : 0);
  const std::size_t header = 4 + static_cast<std::size_t>(number_length) + extra + 1;
  if (frame.size() < header + 2) return false;
  // `out` already holds earlier frames, so both CRCs must start here. The frame is rebuilt rather
  // than patched because the number may change length: frame 2 of a piece takes one byte, frame
  // 300 of the stream takes two.
  const std::size_t start = out.size();
  out.insert(out.end(), frame.begin(), frame.begin() + 4);
  append_frame_number(out, number);
  const auto tail = frame.subspan(4 + static_cast<std::size_t>(number_length), extra);
  out.insert(out.end(), tail.begin(), tail.end());
  out.push_back(frame_crc8(std::span(out).subspan(start)));
  // Leaves out the old CRC-8, counted in `header`, and the old CRC-16 in the last two bytes.
  // Header and body meet on a byte boundary, so the coded audio is copied as it is.
  const auto body = frame.subspan(header, frame.size() - header - 2);
  out.insert(out.end(), body.begin(), body.end());
  // Must follow the new CRC-8 and the body, since the CRC-16 covers both.
  const std::uint16_t crc = frame_crc16(std::span(out).subspan(start));
  out.push_back(static_cast<std::uint8_t>(crc >> 8));
  out.push_back(static_cast<std::uint8_t>(crc));
  return true;
}

// Stereo frames per block, 16384 bytes of audio or about 93 ms. The encoder settings, the
// STREAMINFO body, the cutting into pieces and the step from frame number to sample in the check
// all rest on this one value and have to agree.
constexpr std::uint32_t flac_block_frames = 4096;

// The compression level is a preset that also sets the stereo mode, LPC order, coefficient
// precision and apodization, so it has to come before the setters for those; placed later it would
// undo them. Setters fail on an encoder that is already initialised.
bool configure_encoder(FLAC__StreamEncoder* e, std::uint64_t frames) {
  return FLAC__stream_encoder_set_channels(e, 2) && FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
         FLAC__stream_encoder_set_sample_rate(e, 44100) && FLAC__stream_encoder_set_compression_level(e, 5) &&
         FLAC__stream_encoder_set_blocksize(e, flac_block_frames) && FLAC__stream_encoder_set_do_mid_side_stereo(e, true) &&
         FLAC__stream_encoder_set_loose_mid_side_stereo(e, false) && FLAC__stream_encoder_set_max_lpc_order(e, 10) &&
         FLAC__stream_encoder_set_qlp_coeff_precision(e, 15) && FLAC__stream_encoder_set_apodization(e, "tukey(0.4)") &&
         FLAC__stream_encoder_set_total_samples_estimate(e, frames);
}

// Feeds CD audio to an initialised encoder in blocks, widened to 32 bits, and finishes it.
bool feed_encoder(FLAC__StreamEncoder* e, std::span<const std::uint8_t> pcm) {
  const auto frames = static_cast<std::uint64_t>(pcm.size() / 4);
  std::vector<FLAC__int32> widened(flac_block_frames * 2);
  const auto* values = pcm.data();
  for (std::uint64_t done = 0; done < frames;) {
    // The last round takes what is left: 10000 frames go in as 4096, 4096 and 1808. Counts are
    // stereo frames, hence n * 2 values to widen.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(flac_block_frames, frames - done));
    const std::uint8_t* at = values + done * 4;
    for (std::size_t i = 0; i < n * 2; ++i)
      widened[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(at[i * 2] | (at[i * 2 + 1] << 8)));
    if (!FLAC__stream_encoder_process_interleaved(e, widened.data(), static_cast<std::uint32_t>(n))) return false;
    done += n;
  }
  return FLAC__stream_encoder_finish(e);
}

// One stretch of whole blocks encoded by an encoder of its own. Blocks are coded independently,
// so its frames equal the frames one encoder would make, once they carry the stream's numbers.
struct FlacPiece {
  std::span<const std::uint8_t> pcm;
  // The piece's first block counted over the whole stream; added to the encoder's own count, which
  // starts at 0, it gives the number a frame carries in the end.
  std::uint32_t first_frame = 0;
  Bytes frames;
  // Starts at the largest value a 24-bit field holds, so the first frame's size replaces it. Sizes
  // are taken after renumbering, as the longer number makes a frame longer.
  std::uint32_t smallest = 0xFFFFFF;
  std::uint32_t largest = 0;
  std::optional<std::string> error;
};

FLAC__StreamEncoderWriteStatus write_piece(const FLAC__StreamEncoder*, const FLAC__byte buffer[], std::size_t count,
                                           std::uint32_t samples, std::uint32_t current_frame, void* data) {
  auto* piece = static_cast<FlacPiece*>(data);
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;  // the piece's own metadata blocks
  try {
    const std::size_t before = piece->frames.size();
    if (!append_renumbered_frame(piece->frames, std::span(buffer, count), piece->first_frame + current_frame)) {
      piece->error = "the encoder wrote a frame that could not be read";
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
    const auto size = static_cast<std::uint32_t>(piece->frames.size() - before);
    piece->smallest = std::min(piece->smallest, size);
    piece->largest = std::max(piece->largest, size);
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  } catch (...) {
    piece->error = "FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR";
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
}

// Runs as the body of a thread, where an escaping exception would end the program; every outcome
// goes into the piece instead, and the caller reads `error` after the join.
void encode_piece(FlacPiece& piece) {
  try {
    std::unique_ptr<FLAC__StreamEncoder, EncoderDelete> encoder(FLAC__stream_encoder_new());
    if (!encoder) {
      piece.error = "FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR";
      return;
    }
    auto* e = encoder.get();
    // Room for an output three quarters the size of the audio, plus some slack. It is only an
    // estimate: poorly compressible audio still fits, as the buffer grows.
    reserve_large(piece.frames, piece.pcm.size() * 3 / 4 + 8192);
    if (!configure_encoder(e, piece.pcm.size() / 4)) {
      piece.error = encoder_failure(e);
      return;
    }
    // Without seek and tell callbacks the encoder can't go back to its STREAMINFO at the finish.
    // Nothing is lost, since write_piece drops the piece's metadata and the stream gets one built
    // from all pieces.
    auto init = FLAC__stream_encoder_init_stream(e, write_piece, nullptr, nullptr, nullptr, &piece);
    if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
      piece.error = init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR ? encoder_failure(e)
                                                                          : std::string(FLAC__StreamEncoderInitStatusString[init]);
      return;
    }
    // An error noted by write_piece is more exact than the encoder's state, which would then only
    // say that a callback failed, so it is not overwritten.
    if (!feed_encoder(e, piece.pcm) && !piece.error) piece.error = encoder_failure(e);
  } catch (...) {
    if (!piece.error) piece.error = "FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR";
  }
}

// STREAMINFO as one encoder writes it at its finish: block sizes, frame sizes, CD audio, total
// samples and the MD5 of the audio.
Bytes stream_info_body(std::uint32_t smallest_frame, std::uint32_t largest_frame, std::uint64_t frames,
                       std::span<const unsigned char, 16> md5) {
  // The fields take 2 + 2 + 3 + 3 + 8 + 16 = 34 bytes. That puts the packed values at offset 10
  // and the MD5 at 18, where the parallel check reads them back.
  Bytes body;
  append_u16_be(body, flac_block_frames);
  append_u16_be(body, flac_block_frames);
  append_u24_be(body, smallest_frame);
  append_u24_be(body, largest_frame);
  // 20 bits of sample rate, 3 of channels − 1, 5 of bits per sample − 1, 36 of total samples.
  const std::uint64_t packed = (std::uint64_t{44100} << 44) | (std::uint64_t{1} << 41) | (std::uint64_t{15} << 36) |
                               (frames & 0xFFFFFFFFFULL);
  append_u32_be(body, static_cast<std::uint32_t>(packed >> 32));
  append_u32_be(body, static_cast<std::uint32_t>(packed));
  body.insert(body.end(), md5.begin(), md5.end());
  return body;
}

std::expected<Bytes, std::string> encode_flac_serially(std::span<const std::uint8_t> pcm, std::size_t head_room) {
  std::unique_ptr<FLAC__StreamEncoder, EncoderDelete> encoder(FLAC__stream_encoder_new());
  if (!encoder) return std::unexpected(std::string("FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR"));
  auto* e = encoder.get();
  if (!configure_encoder(e, pcm.size() / 4)) return std::unexpected(encoder_failure(e));
  MemorySink sink;
  reserve_large(sink.bytes, pcm.size() * 3 / 4 + 8192 + head_room);
  auto init = FLAC__stream_encoder_init_stream(e, write_sink, seek_sink, tell_sink, nullptr, &sink);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) return std::unexpected(encoder_failure(e));
    return std::unexpected(std::string(FLAC__StreamEncoderInitStatusString[init]));
  }
  // This also finishes the encoder, which is when STREAMINFO is rewritten through seek_sink; the
  // bytes are not complete before it returns.
  if (!feed_encoder(e, pcm)) return std::unexpected(encoder_failure(e));
  return std::move(sink.bytes);
}

// The number of the frame whose header starts at `at`, when a whole fixed-block-size header with
// a right CRC-8 starts there.
std::optional<std::uint32_t> frame_number_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  // The longest header is 4 + 6 + 4 bytes and a CRC-8, 15 in all, so 16 bytes cover every read
  // below. `at` must not exceed the size, or the subtraction wraps around.
  if (bytes.size() - at < 16 || bytes[at] != 0xFF || bytes[at + 1] != 0xF8) return std::nullopt;
  const std::uint8_t lead = bytes[at + 4];
  const int length = (lead & 0x80) ? std::countl_one(lead) : 1;
  if (length == 1 && (lead & 0x80)) return std::nullopt;
  if (length < 1 || length > 6) return std::nullopt;
  // The mask keeps the lead byte's value bits. For C4 AC the length is 2, the mask 0x1F, and (4 <<
  // 6) | 0x2C gives 300 again.
  std::uint32_t number = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const std::uint8_t next = bytes[at + 4 + static_cast<std::size_t>(i)];
    if ((next & 0xC0) != 0x80) return std::nullopt;
    number = (number << 6) | (next & 0x3F);
  }
  const int block_code = bytes[at + 2] >> 4;
  const int rate_code = bytes[at + 2] & 0x0F;
  const std::size_t extra = (block_code == 6 ? 1 : block_code == 7 ? 2 : 0) + (rate_code == 12 ? 1 : rate_code == 13 || rate_code == 14 ? 2 : 0);
  const std::size_t header = 4 + static_cast<std::size_t>(length) + extra;
  // Here `header` leaves out the CRC byte, unlike in append_renumbered_frame. The CRC weeds out
  // most coded audio that happens to look like a sync code; a rare chance match makes a stretch
  // fail, and the one-pass check then decides.
  if (frame_crc8(bytes.subspan(at, header)) != bytes[at + header]) return std::nullopt;
  return number;
}

// Decodes the file's metadata and the frames in `frames`, which must give exactly `pcm` starting
// at frame `first_sample`; true when they do, with nothing the decoder could fault.
bool stretch_matches(std::span<const std::uint8_t> head, std::span<const std::uint8_t> frames,
                     std::span<const std::uint8_t> pcm, std::uint64_t first_sample) {
  std::unique_ptr<FLAC__StreamDecoder, DecoderDelete> decoder(FLAC__stream_decoder_new());
  if (!decoder) return false;
  Check check{.file = head, .then = frames, .first_sample = first_sample, .pcm = pcm};
  if (FLAC__stream_decoder_init_stream(decoder.get(), read_file, nullptr, nullptr, nullptr, nullptr, compare_frame,
                                       keep_stream_info, keep_fault, &check) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return false;
  const bool read = FLAC__stream_decoder_process_until_end_of_stream(decoder.get());
  // Each condition catches something different: a decoder that stopped, a reported fault or
  // differing sample, frames out of place, and frames that ended before the audio did.
  return read && !check.fault && check.numbered_in_order && check.pcm_position == pcm.size();
}

// The FLAC check's passing answer found on several threads: the frames are cut at frame headers
// into stretches, each decoded (after the file's metadata) and compared with its part of the audio,
// while the MD5 of the audio is worked out here. False whenever anything is off; the caller then
// runs the check in one pass, which alone words what is wrong.
bool flac_file_matches_in_parallel(std::span<const std::uint8_t> file, std::span<const std::uint8_t> pcm,
                                   unsigned workers) {
  if (file.size() < 8 || !std::equal(file.begin(), file.begin() + 4, "fLaC")) return false;
  std::optional<std::span<const std::uint8_t>> info;
  std::size_t at = 4;
  for (bool last = false; !last;) {
    // `at` never passes the file's size, because each length is checked before it is added, so
    // these subtractions can't wrap.
    if (file.size() - at < 4) return false;
    last = (file[at] & 0x80) != 0;
    const std::size_t length = (std::size_t{file[at + 1]} << 16) | (std::size_t{file[at + 2]} << 8) | file[at + 3];
    if (file.size() - at - 4 < length) return false;
    if ((file[at] & 0x7F) == 0) info = file.subspan(at + 4, length);
    at += 4 + length;
  }
  if (!info || info->size() != 34) return false;
  const std::uint64_t frames = pcm.size() / 4;
  const std::uint64_t blocks = (frames + flac_block_frames - 1) / flac_block_frames;
  // The same division as in encode_flac_stream. With fewer than two pieces the answer is false,
  // which here means only that the one-pass check has to do the work, not that the file is wrong.
  const std::uint64_t pieces = std::clamp<std::uint64_t>(blocks / 64, 1, std::max(1u, workers));
  if (pieces < 2 || pcm.size() % 4 != 0) return false;
  const auto head = file.first(at);
  const auto body = file.subspan(at);

  // Each cut is the first frame header at or after an even share of the bytes.
  std::vector<std::size_t> cuts{0};
  std::vector<std::uint64_t> first_samples{0};
  for (std::uint64_t k = 1; k < pieces; ++k) {
    // Starting past the previous cut keeps the cuts strictly rising even if a search ran beyond
    // the next even share.
    std::size_t from = std::max(cuts.back() + 1, static_cast<std::size_t>(body.size() * k / pieces));
    std::optional<std::uint32_t> number;
    for (; from + 16 <= body.size(); ++from)
      if ((number = frame_number_at(body, from))) break;
    if (!number) return false;
    // Holds for blocks of 4096 frames only: frame 75 begins at sample 307200. With another block
    // size the stretches would be paired with the wrong audio, and the answer would be false.
    const std::uint64_t sample = std::uint64_t{*number} * flac_block_frames;
    if (sample <= first_samples.back() || sample >= frames) return false;
    cuts.push_back(from);
    first_samples.push_back(sample);
  }
  // Closing entries, so that cuts[k + 1] and first_samples[k + 1] also bound the last stretch.
  cuts.push_back(body.size());
  first_samples.push_back(frames);

  // One char per stretch rather than vector<bool>, which packs its elements into shared words that
  // threads can't write side by side.
  std::vector<char> passed(static_cast<std::size_t>(pieces), 0);
  auto run = [&](std::size_t k) {
    try {
      // Samples become byte offsets by a factor of 4: a stretch from sample 307200 starts at byte
      // 1228800 of the audio. `head` goes to each decoder so that it knows the stream's format.
      passed[k] = stretch_matches(head, body.subspan(cuts[k], cuts[k + 1] - cuts[k]),
                                  pcm.subspan(static_cast<std::size_t>(first_samples[k] * 4),
                                              static_cast<std::size_t>((first_samples[k + 1] - first_samples[k]) * 4)),
                                  first_samples[k]);
    } catch (...) {
      passed[k] = 0;
    }
  };
  std::array<unsigned char, 16> digest{};
  bool hashed = false;
  {
    // The MD5 can't be cut into stretches: it gets a thread of its own, so no stretch waits for it.
    std::vector<std::jthread> threads;
    threads.reserve(passed.size());
    threads.emplace_back([&] { hashed = EVP_Digest(pcm.data(), pcm.size(), digest.data(), nullptr, EVP_md5(), nullptr) == 1; });
    for (std::size_t k = 1; k < passed.size(); ++k) threads.emplace_back(run, k);
    run(0);
  }
  if (!hashed || std::memcmp(digest.data(), info->data() + 18, digest.size()) != 0) return false;
  const std::uint64_t packed = (std::uint64_t{(*info)[10]} << 56) | (std::uint64_t{(*info)[11]} << 48) |
                               (std::uint64_t{(*info)[12]} << 40) | (std::uint64_t{(*info)[13]} << 32) |
                               (std::uint64_t{(*info)[14]} << 24) | (std::uint64_t{(*info)[15]} << 16) |
                               (std::uint64_t{(*info)[16]} << 8) | std::uint64_t{(*info)[17]};
  const bool cd_audio = (packed >> 44) == 44100 && ((packed >> 41) & 7) == 1 && ((packed >> 36) & 31) == 15;
  return cd_audio && std::all_of(passed.begin(), passed.end(), [](char ok) { return ok != 0; });
}

}  // namespace

Bytes metadata_block(std::uint8_t type, bool last, std::span<const std::uint8_t> body) {
  Bytes out;
  out.reserve(4 + body.size());
  // Bit 7 is the last flag and the lower seven the type: a last block of type 4 with 300 bytes
  // starts 84 00 01 2C. The length is cut to 24 bits, so the body has to stay below
  // flac_block_limit for header and body to agree.
  append_u8(out, static_cast<std::uint8_t>((last ? 0x80 : 0x00) | (type & 0x7F)));
  append_u24_be(out, static_cast<std::uint32_t>(body.size() & 0xFFFFFF));
  append_bytes(out, body);
  return out;
}

std::vector<std::string> flac_comment_entries(const TagList& tags) {
  std::vector<std::string> entries;
  // A key that occurs more than once gives an entry each time, which is how Vorbis comments hold
  // several values.
  for (const auto& [key, value] : tags) {
    auto trimmed = trim_unicode(value);
    if (trimmed.empty()) continue;
    entries.push_back(upper_case(key) + "=" + std::string(trimmed));
  }
  return entries;
}

Bytes vorbis_comment_block(const TagList& tags) {
  // Built first because the count written below must be that of the entries left after blank
  // values are skipped. Lengths are in bytes, not characters: "TITLE=Go" is preceded by 8.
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
  // Eight 32-bit fields make the 32 bytes beside the MIME type and the image.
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
  // hardware_concurrency may return 0 when the number is not known.
  return encode_flac_stream(pcm, std::max(1u, std::thread::hardware_concurrency()));
}

std::expected<Bytes, std::string> encode_flac_stream(std::span<const std::uint8_t> pcm, unsigned workers,
                                                     std::size_t head_room) {
  const std::uint64_t frames = pcm.size() / 4;
  const std::uint64_t blocks = (frames + flac_block_frames - 1) / flac_block_frames;
  // Pieces of at least 64 blocks (about six seconds), so short tracks stay on one encoder.
  const std::uint64_t pieces = std::clamp<std::uint64_t>(blocks / 64, 1, std::max(1u, workers));
  // The division rounds down, so a second piece needs 128 blocks, close to 12 seconds. Empty audio
  // has 0 blocks, is raised to one piece and goes this way too.
  if (pieces == 1) return encode_flac_serially(pcm, head_room);

  std::vector<FlacPiece> parts(static_cast<std::size_t>(pieces));
  std::uint64_t block = 0;
  for (std::uint64_t i = 0; i < pieces; ++i) {
    // The remainder goes to the first pieces, one block each. Three minutes are 7938000 frames or
    // 1938 blocks; with 8 pieces, two get 243 blocks and six get 242. Only the track's final block
    // may be short, as a fixed-block-size stream requires.
    const std::uint64_t count = blocks / pieces + (i < blocks % pieces ? 1 : 0);
    const std::uint64_t from = block * flac_block_frames * 4;
    const std::uint64_t to = std::min<std::uint64_t>((block + count) * flac_block_frames * 4, frames * 4);
    parts[i].pcm = pcm.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    parts[i].first_frame = static_cast<std::uint32_t>(block);
    block += count;
  }
  std::array<unsigned char, 16> md5{};
  bool hashed = false;
  {
    // The MD5 runs over the whole track on a thread of its own, beside the pieces rather than after one.
    std::vector<std::jthread> threads;
    // One thread for the hash and one for each piece but the first, which the calling thread
    // encodes itself. Leaving the scope joins them all, and only then may `hashed`, `md5` and the
    // pieces be read.
    threads.reserve(parts.size());
    threads.emplace_back([&] { hashed = EVP_Digest(pcm.data(), pcm.size(), md5.data(), nullptr, EVP_md5(), nullptr) == 1; });
    for (std::size_t i = 1; i < parts.size(); ++i) threads.emplace_back([&part = parts[i]] { encode_piece(part); });
    encode_piece(parts[0]);
  }
  for (const auto& part : parts)
    if (part.error) return std::unexpected(*part.error);
  if (!hashed) return std::unexpected(std::string("the MD5 of the audio could not be computed"));

  std::uint32_t smallest = 0xFFFFFF;
  std::uint32_t largest = 0;
  // The "fLaC" marker, the block header and the STREAMINFO body, 42 bytes before the first frame.
  std::size_t size = 4 + 4 + 34;
  for (const auto& part : parts) {
    smallest = std::min(smallest, part.smallest);
    largest = std::max(largest, part.largest);
    size += part.frames.size();
  }
  Bytes stream;
  reserve_large(stream, size + head_room);
  append_text(stream, "fLaC");
  append_bytes(stream, metadata_block(0, true, stream_info_body(smallest, largest, frames, md5)));
  for (auto& part : parts) {
    append_bytes(stream, part.frames);
    // Swapping with an empty buffer gives the memory back at once, where clear() would keep it, so
    // the pieces and the joined stream don't both stay in memory in full.
    Bytes().swap(part.frames);
  }
  return stream;
}

std::optional<std::string> check_flac_file(std::span<const std::uint8_t> file, std::span<const std::uint8_t> pcm) {
  try {
    if (flac_file_matches_in_parallel(file, pcm, std::max(1u, std::thread::hardware_concurrency()))) return std::nullopt;
  } catch (...) {
    // no threads to be had: the one-pass check below decides alone
  }
  std::unique_ptr<FLAC__StreamDecoder, DecoderDelete> decoder(FLAC__stream_decoder_new());
  if (!decoder) return std::string("Ill-formed FLAC stream: the decoder could not be made");
  Check check{.file = file, .pcm = pcm};
  auto init = FLAC__stream_decoder_init_stream(decoder.get(), read_file, nullptr, nullptr, nullptr, nullptr,
                                               compare_frame, keep_stream_info, keep_fault, &check);
  if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) return std::string(FLAC__StreamDecoderInitStatusString[init]);
  // Metadata is read on its own first, so a wrong format or MD5 is reported before any frame is
  // decoded.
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
  // Must come before the test of `read`: when compare_frame aborts, the decoder fails as well, and
  // its state would hide the reason kept in `fault`.
  if (check.fault) return check.fault;
  if (!read) {
    return fmt::format("Ill-formed FLAC stream: {}",
                       FLAC__stream_decoder_get_resolved_state_string(decoder.get()));
  }
  // Surplus audio in the file was already caught by compare_frame, so a difference here can only
  // mean that frames are lacking.
  if (check.pcm_position != pcm.size()) return std::string("shorter than the audio");
  return std::nullopt;
}

}  // namespace sonvella::ripper
