/*
 * Both readers open the path beneath the card folder and then judge the open descriptor with
 * fstat, so the checks and the reading concern one file even if its name is replaced meanwhile.
 * Reading bytes turns each failure into an error text, while reading tags answers JSON null for
 * nearly all of them. Neither keeps state between calls.
 */
#include "apps/desktop/cards/card_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>

#include "platform/open_beneath.h"

namespace sonvella {
namespace {

std::string too_big_text() { return card_failure("NotReadableError", "That file is too big to read"); }

// An empty optional becomes null, so its member still stands in the answer.
nlohmann::ordered_json optional_json(const auto& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::expected<Bytes, std::string> read_card_file(const ResolvedCardPath& path) {
  // Non-blocking, so that a FIFO planted on the card can't hold a pool thread.
  auto opened = platform::open_beneath(path.root.get(), path.relative(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened.fd) return std::unexpected(card_io_failure(opened.error));
  struct stat info {};
  if (::fstat(opened.fd.get(), &info) != 0) return std::unexpected(io_error_name(errno));
  // Comes before the regular-file test, which would otherwise call a folder too big.
  if (S_ISDIR(info.st_mode)) return std::unexpected(io_error_name(EISDIR));
  // Exactly 67108864 bytes (64 << 20) still pass; one more is refused before anything is reserved.
  if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > card_read_limit)
    return std::unexpected(too_big_text());
  Bytes bytes;
  // The size is only a hint: the loop reads to the end of the file, so one that shrank gives fewer
  // bytes.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(opened.fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_name(errno));
    }
    if (got == 0) return bytes;
    // The file grew while it was read: the limit holds all the same.
    if (bytes.size() + static_cast<std::size_t>(got) > card_read_limit) return std::unexpected(too_big_text());
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

std::expected<nlohmann::ordered_json, std::string> read_card_tags(const ResolvedCardPath& path,
                                                                  const CardTagReader& reader) {
  if (path.is_card_itself()) return nlohmann::ordered_json(nullptr);
  // Must stay open until the reader returns, since the path it gets names this descriptor.
  auto opened = platform::open_beneath(path.root.get(), path.relative(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!opened.fd) {
    if (opened.error == EXDEV) return std::unexpected(std::string(bad_path_text));
    return nlohmann::ordered_json(nullptr);
  }
  struct stat info {};
  if (::fstat(opened.fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return nlohmann::ordered_json(nullptr);
  // The reader reopens this very file through its descriptor, never the name, which could change.
  const auto tags = reader(fmt::format("/proc/self/fd/{}", opened.fd.get()), path.name());
  if (!tags) return nlohmann::ordered_json(nullptr);
  // ordered_json keeps insertion order, so these assignments fix the order of the members.
  nlohmann::ordered_json answer;
  answer["title"] = optional_json(tags->title);
  answer["artist"] = optional_json(tags->artist);
  answer["album"] = optional_json(tags->album);
  answer["albumArtist"] = optional_json(tags->album_artist);
  answer["trackNo"] = optional_json(tags->track_no);
  answer["discNo"] = optional_json(tags->disc_no);
  answer["duration"] = tags->duration;
  answer["sonvella"] = tags->sonvella;
  return answer;
}

}  // namespace sonvella
