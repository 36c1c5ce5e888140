#include "apps/ffmpeg/fingerprint.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <openssl/evp.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/thread_stop.h"

namespace sonvella {
namespace {

std::string av_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

struct InputCloser {
  void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct PacketFreer {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct DigestFreer {
  void operator()(EVP_MD_CTX* digest) const { EVP_MD_CTX_free(digest); }
};

}  // namespace

std::expected<std::string, std::string> audio_fingerprint(const std::filesystem::path& path) {
  // FFmpeg's own log lines would reach standard error on every doubtful file; its failures come
  // back to the caller instead.
  static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
  (void)quiet;
  // FFmpeg's own open failure says less than the system does.
  // Regular files only, and without waiting: FFmpeg's own open of a named pipe waits for a writer.
  const int probe = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (probe < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat info {};
  const bool regular = ::fstat(probe, &info) == 0 && S_ISREG(info.st_mode);
  ::close(probe);
  if (!regular) return std::unexpected(std::string("This isn't a regular file"));

  AVFormatContext* raw = avformat_alloc_context();
  if (!raw) return std::unexpected(std::string("The audio couldn't be checked"));
  // FFmpeg asks between its reads: a stop of this thread ends the reading of a long file.
  raw->interrupt_callback = {[](void*) { return stop_asked_on_this_thread() ? 1 : 0; }, nullptr};
  // The content decides the container: FFmpeg probes it whatever the name says.
  // A read the stop ended says so, not what FFmpeg makes of it.
  const auto unreadable = [](int code) {
    return std::unexpected(stop_asked_on_this_thread() ? std::string(read_stopped_text)
                                                       : "Can't read the audio: " + av_text(code));
  };
  if (const int opened = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); opened < 0) return unreadable(opened);
  std::unique_ptr<AVFormatContext, InputCloser> input(raw);
  if (const int found = avformat_find_stream_info(input.get(), nullptr); found < 0) return unreadable(found);
  const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (stream < 0) return std::unexpected(std::string("No audio in the file"));
  // Cover art and other streams are never read.
  for (unsigned i = 0; i < input->nb_streams; ++i)
    if (static_cast<int>(i) != stream) input->streams[i]->discard = AVDISCARD_ALL;

  std::unique_ptr<EVP_MD_CTX, DigestFreer> digest(EVP_MD_CTX_new());
  if (!digest || EVP_DigestInit_ex(digest.get(), EVP_sha1(), nullptr) != 1)
    return std::unexpected(std::string("The audio couldn't be checked"));
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::uint64_t hashed = 0;
  for (;;) {
    if (stop_asked_on_this_thread()) return std::unexpected(std::string(read_stopped_text));
    const int read = av_read_frame(input.get(), packet.get());
    if (read == AVERROR_EOF) break;
    if (read < 0) return std::unexpected(stop_asked_on_this_thread() ? std::string(read_stopped_text) : av_text(read));
    if (packet->stream_index == stream && packet->size > 0) {
      EVP_DigestUpdate(digest.get(), packet->data, static_cast<std::size_t>(packet->size));
      ++hashed;
    }
    av_packet_unref(packet.get());
  }
  if (hashed == 0) return std::unexpected(std::string("No audio in the file"));
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(digest.get(), bytes, &length);
  static constexpr char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned i = 0; i < length; ++i) {
    text += hex[bytes[i] >> 4];
    text += hex[bytes[i] & 15];
  }
  return text;
}

}  // namespace sonvella
