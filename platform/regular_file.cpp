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

std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                             const std::function<bool()>& stopped) {
  const auto file = open_regular_file(path, O_RDONLY);
  if (!file.fd) return std::nullopt;
  struct stat info {};
  if (::fstat(file.fd.get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) > max_bytes) return std::nullopt;
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    if (stopped && stopped()) return std::nullopt;
    const ssize_t got = ::read(file.fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return bytes;
    // Grown past the limit since it was looked at.
    if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) return std::nullopt;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace sonvella::platform
