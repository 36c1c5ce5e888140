// Files a rip leaves for the user (tracks, the cover, the rip log): written whole under "<name>.part"
// beside the target, flushed, renamed over it and the folder flushed, so a crash or a full disk
// never leaves a cut file under the final name. Failures carry the system's error code.
#pragma once

#include <expected>
#include <filesystem>
#include <span>

#include "apps/ripper/core/drive/io_error.h"

namespace sonvella::ripper {

// Replaces `target` with `bytes`. The temporary file is created exclusively and never through a
// link (one left at its name by a crash or someone else is removed first); a failed write removes
// it and leaves the target as it was. Runs on the caller's thread; takes no lock.
std::expected<void, IoError> write_file_durably(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace sonvella::ripper
