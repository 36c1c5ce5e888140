#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace sonvella::platform {

RegularFile open_regular_file(const std::filesystem::path& path, int flags) {
  RegularFile file;
  // Looked at first, so that a device is never opened at all; checked again on the descriptor,
  // in case the name was given to something else meanwhile. Without O_NONBLOCK, that open of a
  // pipe would wait for a writer.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    file.error = std::strerror(errno);
    return file;
  }
  if (!S_ISREG(info.st_mode)) {
    file.error = not_regular_file_text;
    return file;
  }
  file.fd.reset(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.fd) {
    file.error = std::strerror(errno);
    return file;
  }
  if (::fstat(file.fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    file.fd.reset();
    file.error = not_regular_file_text;
    return file;
  }
  // Reads of the file block as they usually do.
  const int status = ::fcntl(file.fd.get(), F_GETFL);
  if (status >= 0) (void)::fcntl(file.fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return file;
}

namespace {

// The rest of the open file `fd`, or none past `max_bytes` (checked before and while reading) or
// once `stopped` answers true.
std::optional<std::string> read_whole(int fd, std::uint64_t max_bytes, const std::function<bool()>& stopped) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::nullopt;
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    if (stopped && stopped()) return std::nullopt;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    // Grown past the limit since it was looked at.
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

bool own_single_file(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
}

}  // namespace

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                             const std::function<bool()>& stopped) {
  const auto file = open_regular_file(path, O_RDONLY);
  if (!file.fd) return std::nullopt;
  return read_whole(file.fd.get(), max_bytes, stopped);
}

std::optional<std::string> read_own_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Looked at without following a link, so that nothing else is even opened; checked again on the
  // descriptor, opened without following one, in case the name was given to something else meanwhile.
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !own_single_file(info)) return std::nullopt;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &info) != 0 || !own_single_file(info)) return std::nullopt;
  return read_whole(fd.get(), max_bytes, {});
}

}  // namespace sonvella::platform
