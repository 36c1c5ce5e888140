// The raw files of a rip: each track's first read, written once to the rip's own temporary folder
// and read back once. Where the file system allows, they bypass the page cache (O_DIRECT): they
// are scratch read a single time, and caching them would cost as much fresh memory as the disc
// holds audio and push out what is worth keeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "apps/ripper/core/drive/io_error.h"

namespace sonvella::ripper {

// Direct transfers go through the staging buffer this many bytes at a time, so that it stays a
// few MiB rather than a whole track's audio held for the rip's whole length.
inline constexpr std::size_t raw_file_piece_bytes = std::size_t{4} << 20;

// Writes and reads raw files through one block-aligned staging buffer that it keeps for the next
// file. Not thread-safe: one thread at a time (the rip hands it from worker to worker in turn).
class RawFiles {
 public:
  RawFiles();
  ~RawFiles();
  RawFiles(const RawFiles&) = delete;
  RawFiles& operator=(const RawFiles&) = delete;

  // Creates `path` (exclusively, never through a link, mode 0600) holding exactly `bytes`.
  std::optional<IoError> write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

  // Reads `path` into `bytes` (its memory reused); anything but exactly `expected` bytes is a "short read".
  std::optional<IoError> read(const std::filesystem::path& path, std::size_t expected, std::vector<std::uint8_t>& bytes);

 private:
  std::uint8_t* staging(std::size_t bytes);

  struct Free {
    void operator()(std::uint8_t* data) const noexcept;
  };
  std::unique_ptr<std::uint8_t, Free> staging_;
  std::size_t staging_size_ = 0;
};

}  // namespace sonvella::ripper
