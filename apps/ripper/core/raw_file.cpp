#include "apps/ripper/core/raw_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <new>

#include "apps/ripper/core/large_buffer.h"

namespace sonvella::ripper {
namespace {

// Direct transfers must start, end and sit in memory on block boundaries; 4 KiB suits every disk.
constexpr std::size_t kBlock = 4096;

std::size_t round_up(std::size_t bytes) { return (bytes + kBlock - 1) / kBlock * kBlock; }

// Opens with O_DIRECT when the file system takes it, else without; `direct` says which.
int open_maybe_direct(const std::filesystem::path& path, int flags, bool& direct) {
  int fd = ::open(path.c_str(), flags | O_DIRECT, 0600);
  direct = fd >= 0;
  if (fd < 0 && errno == EINVAL) fd = ::open(path.c_str(), flags, 0600);
  return fd;
}

std::optional<IoError> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const auto wrote = ::write(fd, data + done, size - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return IoError::from_os(errno);
    done += static_cast<std::size_t>(wrote);
  }
  return std::nullopt;
}

// Reads until `size` bytes or the end of the file; the count read, or the error.
std::expected<std::size_t, IoError> read_up_to(int fd, std::uint8_t* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const auto got = ::read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(IoError::from_os(errno));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

void RawFiles::Free::operator()(std::uint8_t* data) const noexcept { std::free(data); }

RawFiles::RawFiles() = default;
RawFiles::~RawFiles() = default;

std::uint8_t* RawFiles::staging(std::size_t bytes) {
  if (staging_size_ < bytes) {
    staging_.reset();
    staging_size_ = 0;
    auto* data = static_cast<std::uint8_t*>(std::aligned_alloc(kBlock, bytes));
    if (!data) throw std::bad_alloc();
    prefer_huge_pages(data, bytes);
    staging_.reset(data);
    staging_size_ = bytes;
  }
  return staging_.get();
}

std::optional<IoError> RawFiles::write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  bool direct = false;
  const int fd = open_maybe_direct(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, direct);
  if (fd < 0) return IoError::from_os(errno);
  std::optional<IoError> error;
  if (direct) {
    // Whole blocks go out through the staging buffer a piece at a time; the last piece is padded
    // to a whole block, and the file then cut back to the audio's length.
    std::uint8_t* out = staging(std::min(raw_file_piece_bytes, round_up(bytes.size())));
    for (std::size_t done = 0; done < bytes.size() && !error;) {
      const std::size_t piece = std::min(raw_file_piece_bytes, bytes.size() - done);
      const std::size_t rounded = round_up(piece);
      std::memcpy(out, bytes.data() + done, piece);
      std::memset(out + piece, 0, rounded - piece);
      error = write_all(fd, out, rounded);
      done += piece;
    }
    if (!error && ::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) error = IoError::from_os(errno);
  } else {
    error = write_all(fd, bytes.data(), bytes.size());
  }
  if (::close(fd) != 0 && !error) error = IoError::from_os(errno);
  return error;
}

std::optional<IoError> RawFiles::read(const std::filesystem::path& path, std::size_t expected,
                                      std::vector<std::uint8_t>& bytes) {
  bool direct = false;
  const int fd = open_maybe_direct(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, direct);
  if (fd < 0) return IoError::from_os(errno);
  // One byte more than expected is asked for, so a longer file shows.
  reserve_large(bytes, expected + 1);
  std::expected<std::size_t, IoError> got;
  if (direct) {
    // A piece at a time through the staging buffer, each a whole number of blocks, until the
    // file ends or one byte more than expected has come.
    const std::size_t wanted = expected + 1;
    std::uint8_t* in = staging(std::min(raw_file_piece_bytes, round_up(wanted)));
    bytes.resize(wanted);
    std::size_t done = 0;
    while (done < wanted) {
      const std::size_t ask = round_up(std::min(raw_file_piece_bytes, wanted - done));
      got = read_up_to(fd, in, ask);
      if (!got) break;
      const std::size_t kept = std::min(*got, wanted - done);
      std::memcpy(bytes.data() + done, in, kept);
      done += kept;
      if (*got < ask) break;
    }
    if (got) {
      bytes.resize(done);
      got = done;
    }
  } else {
    bytes.resize(expected + 1);
    got = read_up_to(fd, bytes.data(), bytes.size());
  }
  ::close(fd);
  if (!got) return std::move(got.error());
  if (*got != expected) return IoError::fixed(IoErrorKind::unexpected_eof, "short read");
  bytes.resize(expected);
  return std::nullopt;
}

}  // namespace sonvella::ripper
