/*
 * Puts a byte buffer in place of a file by a strict sequence in which the target changes only at
 * the rename, after fsync and close have both succeeded.
 */
#include "apps/ripper/core/file_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"

namespace sonvella::ripper {

std::expected<void, IoError> write_file_durably(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  std::filesystem::path temporary = target;
  temporary += ".part";
  ::unlink(temporary.c_str());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(IoError::from_os(errno));
  // The error is passed by value, because the close and unlink calls here may overwrite errno
  // before it is read.
  const auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return std::unexpected(IoError::from_os(error));
  };
  for (std::size_t done = 0; done < bytes.size();) {
    const auto wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return fail(errno);
    // A write may take fewer bytes than asked, so the loop goes on from the first one left.
    done += static_cast<std::size_t>(wrote);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(IoError::from_os(error));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(IoError::from_os(error));
  }
  platform::sync_folder(target.parent_path());
  return {};
}

}  // namespace sonvella::ripper
