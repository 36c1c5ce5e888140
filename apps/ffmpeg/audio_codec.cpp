/*
 * Decodes a complete audio file held in memory to 16-bit samples, and encodes CD audio to ALAC or
 * AAC packets, both through FFmpeg. For decoding, the demuxer reads through the MemorySource
 * callbacks, the packets of one audio stream go to the decoder, and append_samples converts each
 * frame. The two encoders share encode_cd_audio, which fills planar frames and collects packets
 * with encode_frame. Both directions finish with a null flush, because a codec may hold data back.
 * Library objects sit in unique_ptrs, so an early error return releases them.
 */
#include "apps/ffmpeg/audio_codec.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace sonvella::ffmpeg {
namespace {

constexpr int read_buffer_size = 64 * 1024;
constexpr int cd_rate = 44100;

std::string error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

CodecError codec_error(int code) { return CodecError{code, error_text(code)}; }

// Every failure comes back to the caller as a value; the library's own chatter on stderr (bit-rate
// notes, discarded tags) would only bury the lines that matter.
void quiet_library_log() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// FFmpeg's free functions take the address of the pointer in order to null it. Here that clears
// only the deleter's own parameter, which is enough because the unique_ptr is giving the pointer
// up anyway.
struct FormatContextClose {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecContextFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct IoContextFree {
  void operator()(AVIOContext* io) const {
    // avio_context_free leaves the buffer alone, so it is freed first. It is read from the context
    // because the library may have replaced the one given at creation.
    if (io) av_freep(&io->buffer);
    avio_context_free(&io);
  }
};

using FormatContext = std::unique_ptr<AVFormatContext, FormatContextClose>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using IoContext = std::unique_ptr<AVIOContext, IoContextFree>;

// The file as an in-memory source with a read position, for the custom I/O context.
struct MemorySource {
  std::span<const std::uint8_t> bytes;
  // May lie beyond the end after a seek; read_memory then reports the end of the file.
  std::int64_t position = 0;
};

int read_memory(void* opaque, std::uint8_t* buffer, int size) {
  auto* source = static_cast<MemorySource*>(opaque);
  auto left = static_cast<std::int64_t>(source->bytes.size()) - source->position;
  // The end must be reported as AVERROR_EOF: a custom read callback may not return 0 for it.
  if (left <= 0) return AVERROR_EOF;
  auto count = static_cast<int>(std::min<std::int64_t>(left, size));
  std::memcpy(buffer, source->bytes.data() + source->position, static_cast<std::size_t>(count));
  source->position += count;
  return count;
}

std::int64_t seek_memory(void* opaque, std::int64_t offset, int whence) {
  auto* source = static_cast<MemorySource*>(opaque);
  auto size = static_cast<std::int64_t>(source->bytes.size());
  // AVSEEK_FORCE is a flag that can be combined with the mode, so it is masked off before the
  // comparison. AVSEEK_SIZE asks for the total size and must not move the position.
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE: return size;
    case SEEK_SET: break;
    case SEEK_CUR: offset += source->position; break;
    case SEEK_END: offset += size; break;
    default: return AVERROR(EINVAL);
  }
  if (offset < 0) return AVERROR(EINVAL);
  source->position = offset;
  return offset;
}

// Appends one decoded frame to `out` as interleaved 16-bit values. One loop per sample format, so
// the per-sample work stays a load and a store: a track is tens of millions of samples.
void append_samples(const AVFrame& frame, int channels, std::vector<std::int16_t>& out) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format);
  const auto count = static_cast<std::size_t>(frame.nb_samples);
  const auto width = static_cast<std::size_t>(channels);
  const std::size_t base = out.size();
  out.resize(base + count * width);
  // Taken after the resize, which may move the vector's storage.
  std::int16_t* target = out.data() + base;
  auto convert = [&](auto read) {
    for (std::size_t c = 0; c < width; ++c) {
      // Planar audio has one plane per channel, read with step 1; packed audio has only plane 0,
      // read from offset c with step `width`. For packed stereo, channel 1 reads values 1, 3, 5;
      // for planar stereo it reads 0, 1, 2 of plane 1. Both land at target 1, 3, 5. extended_data
      // is used because `data` has room for eight planes only.
      const std::uint8_t* plane = frame.extended_data[planar ? c : 0];
      const std::size_t first = planar ? 0 : c;
      const std::size_t step = planar ? 1 : width;
      for (std::size_t i = 0; i < count; ++i) target[i * width + c] = read(plane, first + i * step);
    }
  };
  // Full scale is 32768, one more than the largest 16-bit value: 0.5 becomes 16384 and -1.0
  // becomes -32768, but 1.0 gives 32768 and is clamped to 32767. Decoded lossy audio can also go
  // beyond 1.0, and without the clamp it would wrap to the opposite sign.
  auto from_float = [](double value) {
    return static_cast<std::int16_t>(std::clamp(std::lrint(value * 32768.0), -32768L, 32767L));
  };
  // Planar and packed variants share a case here, since `convert` has already dealt with the
  // layout.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_S16:
      convert([](const std::uint8_t* p, std::size_t i) { return reinterpret_cast<const std::int16_t*>(p)[i]; });
      break;
    case AV_SAMPLE_FMT_S32:
      convert([](const std::uint8_t* p, std::size_t i) {
        // Keeps the upper 16 bits without rounding: 0x12345678 becomes 0x1234.
        return static_cast<std::int16_t>(reinterpret_cast<const std::int32_t*>(p)[i] >> 16);
      });
      break;
    case AV_SAMPLE_FMT_U8:
      // Unsigned samples have their zero at 128: 0 becomes -32768, 128 becomes 0 and 255 becomes
      // 32512.
      convert([](const std::uint8_t* p, std::size_t i) { return static_cast<std::int16_t>((p[i] - 128) * 256); });
      break;
    case AV_SAMPLE_FMT_FLT:
      convert([&](const std::uint8_t* p, std::size_t i) { return from_float(reinterpret_cast<const float*>(p)[i]); });
      break;
    case AV_SAMPLE_FMT_DBL:
      convert([&](const std::uint8_t* p, std::size_t i) { return from_float(reinterpret_cast<const double*>(p)[i]); });
      break;
    // Any other format, such as 64-bit integers, gives silence of the same length, so the frames
    // after it keep their place.
    default: std::fill(target, target + count * width, std::int16_t{0}); break;
  }
}

// Sends `frame` (null: flush) and moves every packet the encoder has ready into `out`.
int encode_frame(AVCodecContext& context, const AVFrame* frame, AVPacket& packet, EncodedAudio& out) {
  // Emptying the encoder after each send keeps it ready to accept the next frame.
  int sent = avcodec_send_frame(&context, frame);
  if (sent < 0) return sent;
  for (;;) {
    int received = avcodec_receive_packet(&context, &packet);
    // EAGAIN means the encoder wants more input, EOF that the flush is complete. Neither is a
    // failure.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
    if (received < 0) return received;
    // The bytes are copied out because the packet is released and used again for the next one.
    out.packets.emplace_back(packet.data, packet.data + packet.size);
    av_packet_unref(&packet);
  }
}

// Runs a libavcodec encoder over CD audio in frames of `frame_size` (the last may be shorter).
std::expected<EncodedAudio, CodecError> encode_cd_audio(std::span<const std::uint8_t> pcm, const char* name,
                                                        AVSampleFormat sample_format, std::int64_t bit_rate) {
  quiet_library_log();
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return std::unexpected(codec_error(AVERROR_ENCODER_NOT_FOUND));
  CodecContext context(avcodec_alloc_context3(codec));
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!context || !packet || !frame) return std::unexpected(codec_error(AVERROR(ENOMEM)));
  context->sample_rate = cd_rate;
  context->sample_fmt = sample_format;
  av_channel_layout_default(&context->ch_layout, 2);
  context->time_base = AVRational{1, cd_rate};
  // encode_alac passes 0 and so skips both settings. An AAC call with a rate of 0 or less also
  // leaves them at the encoder's defaults.
  if (bit_rate > 0) {
    context->bit_rate = bit_rate;
    context->profile = FF_PROFILE_AAC_LOW;
  }
  if (int opened = avcodec_open2(context.get(), codec, nullptr); opened < 0) {
    return std::unexpected(codec_error(opened));
  }
  EncodedAudio out;
  // The encoder sets its padding and frame size while it is opened, so both are read only after
  // avcodec_open2.
  out.delay = context->initial_padding;
  // A frame size of 0 means the encoder prescribes none; 4096 is then used.
  const int frame_size = context->frame_size > 0 ? context->frame_size : 4096;
  const auto* samples = reinterpret_cast<const std::int16_t*>(pcm.data());
  // Four bytes make one stereo frame, so 10 bytes count as 2 frames. With a frame size of 4096,
  // 10001 frames are sent as 4096, 4096 and 1809; empty input goes straight to the flush.
  const std::int64_t total = static_cast<std::int64_t>(pcm.size() / 4);
  for (std::int64_t done = 0; done < total;) {
    const int n = static_cast<int>(std::min<std::int64_t>(frame_size, total - done));
    // These fields must be set before av_frame_get_buffer, which sizes the planes from them, and
    // again in each round because av_frame_unref resets them. A new buffer each time also leaves
    // alone any earlier one the encoder still refers to.
    frame->nb_samples = n;
    frame->format = sample_format;
    frame->sample_rate = cd_rate;
    av_channel_layout_default(&frame->ch_layout, 2);
    if (int got = av_frame_get_buffer(frame.get(), 0); got < 0) return std::unexpected(codec_error(got));
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < n; ++i) {
        std::int16_t value;
        // Copied rather than dereferenced, because `pcm` is a span of bytes with no promise of
        // 16-bit alignment.
        std::memcpy(&value, samples + (done + i) * 2 + c, sizeof value);
        if (sample_format == AV_SAMPLE_FMT_FLTP) {
          // The same scale as from_float in append_samples: -32768 becomes -1.0 and 16384 becomes
          // 0.5.
          reinterpret_cast<float*>(frame->extended_data[c])[i] = static_cast<float>(value) / 32768.0f;
        } else {
          reinterpret_cast<std::int16_t*>(frame->extended_data[c])[i] = value;
        }
      }
    }
    // With a time base of 1/44100 a timestamp is simply the number of frames sent before this one.
    frame->pts = done;
    if (int got = encode_frame(*context, frame.get(), *packet, out); got < 0) return std::unexpected(codec_error(got));
    av_frame_unref(frame.get());
    done += n;
  }
  // A null frame ends the stream and brings out the packets the encoder still holds.
  if (int got = encode_frame(*context, nullptr, *packet, out); got < 0) return std::unexpected(codec_error(got));
  return out;
}

}  // namespace

std::expected<std::vector<std::int16_t>, std::string> decode_audio(std::span<const std::uint8_t> bytes,
                                                                   std::string_view extension,
                                                                   std::size_t expected_samples) {
  quiet_library_log();
  // `source` and `io` are declared before `format` and so outlive it: the format context points to
  // `io`, and `io` points to `source`.
  MemorySource source{bytes, 0};
  auto* buffer = static_cast<std::uint8_t*>(av_malloc(read_buffer_size));
  if (!buffer) return std::unexpected(error_text(AVERROR(ENOMEM)));
  IoContext io(avio_alloc_context(buffer, read_buffer_size, 0, &source, read_memory, nullptr, seek_memory));
  if (!io) {
    // Without a context nothing owns the buffer yet, so it is freed by hand; from here on
    // IoContextFree does it.
    av_free(buffer);
    return std::unexpected(error_text(AVERROR(ENOMEM)));
  }
  AVFormatContext* raw_format = avformat_alloc_context();
  if (!raw_format) return std::unexpected(error_text(AVERROR(ENOMEM)));
  raw_format->pb = io.get();
  // Marks `pb` as the caller's, so that closing the format context leaves `io` to its own deleter.
  raw_format->flags |= AVFMT_FLAG_CUSTOM_IO;
  // The name only serves the probe as an extension hint; the bytes decide the container.
  std::string hint = "memory." + std::string(extension);
  if (int opened = avformat_open_input(&raw_format, hint.c_str(), nullptr, nullptr); opened < 0) {
    return std::unexpected(error_text(opened));  // avformat_open_input freed the context
  }
  // Ownership begins only after a successful open. A unique_ptr taken earlier would free the
  // context a second time when the open fails.
  FormatContext format(raw_format);
  if (int found = avformat_find_stream_info(format.get(), nullptr); found < 0) {
    return std::unexpected(error_text(found));
  }
  int stream_index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream_index < 0) return std::unexpected(std::string("no audio track"));
  const AVCodecParameters* parameters = format->streams[stream_index]->codecpar;
  // The channel count is also checked because a stream can be listed as audio without usable
  // parameters.
  if (parameters->codec_type != AVMEDIA_TYPE_AUDIO || parameters->ch_layout.nb_channels < 1) {
    return std::unexpected(std::string("no audio parameters"));
  }
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec) return std::unexpected(error_text(AVERROR_DECODER_NOT_FOUND));
  CodecContext context(avcodec_alloc_context3(codec));
  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!context || !packet || !frame) return std::unexpected(error_text(AVERROR(ENOMEM)));
  if (int copied = avcodec_parameters_to_context(context.get(), parameters); copied < 0) {
    return std::unexpected(error_text(copied));
  }
  // Gives the decoder the unit of the packets' timestamps; the parameters copied above don't
  // include it.
  context->pkt_timebase = format->streams[stream_index]->time_base;
  if (int opened = avcodec_open2(context.get(), codec, nullptr); opened < 0) {
    return std::unexpected(error_text(opened));
  }
  std::vector<std::int16_t> samples;
  // A little beyond the expected length, so a lossy decoder's padding needs no second buffer.
  if (expected_samples > 0) samples.reserve(expected_samples + 65536);
  // Takes frames until the decoder wants more input or has ended, and returns 0 for both. Running
  // it after each packet keeps the next send from being refused with EAGAIN.
  auto drain = [&]() -> int {
    for (;;) {
      int received = avcodec_receive_frame(context.get(), frame.get());
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return 0;
      if (received < 0) return received;
      append_samples(*frame, frame->ch_layout.nb_channels, samples);
      av_frame_unref(frame.get());
    }
  };
  for (;;) {
    int read = av_read_frame(format.get(), packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return std::unexpected(error_text(read));
    if (packet->stream_index == stream_index) {
      int sent = avcodec_send_packet(context.get(), packet.get());
      // Released before the result is looked at, so the packet is empty for the next read
      // whichever way this goes.
      av_packet_unref(packet.get());
      // One refused packet fails the whole decode; the samples gathered so far are dropped rather
      // than returned as a shorter track.
      if (sent < 0) return std::unexpected(error_text(sent));
      if (int got = drain(); got < 0) return std::unexpected(error_text(got));
    } else {
      av_packet_unref(packet.get());
    }
  }
  // A null packet starts the flush. Without it and the last drain, frames the decoder has held
  // back would be missing from the end.
  if (int sent = avcodec_send_packet(context.get(), nullptr); sent < 0) return std::unexpected(error_text(sent));
  if (int got = drain(); got < 0) return std::unexpected(error_text(got));
  return samples;
}

std::expected<EncodedAudio, CodecError> encode_alac(std::span<const std::uint8_t> pcm) {
  // The ALAC encoder takes 16-bit samples in planar form only, hence S16P for interleaved CD data.
  return encode_cd_audio(pcm, "alac", AV_SAMPLE_FMT_S16P, 0);
}

std::expected<EncodedAudio, CodecError> encode_aac(std::span<const std::uint8_t> pcm, std::int64_t bit_rate) {
  // FFmpeg's own AAC encoder works on planar floats, so the samples are scaled on their way into
  // the frame.
  return encode_cd_audio(pcm, "aac", AV_SAMPLE_FMT_FLTP, bit_rate);
}

}  // namespace sonvella::ffmpeg
