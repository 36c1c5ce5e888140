// Opening a file of the user's folders for reading: only a regular file is opened, and the open
// never blocks. A named pipe named like a song would otherwise hold the opening thread until some
// other program opened its other end, and a device could act on being opened.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace sonvella::platform {

// What answers a path that is there but isn't a regular file.
inline constexpr std::string_view not_regular_file_text = "This isn't a regular file";

// The descriptor (O_CLOEXEC, blocking reads as usual), or `error` set: the system's text when the
// open fails, not_regular_file_text for a pipe, device, socket or folder. `flags` is O_RDONLY or
// O_RDWR. Any thread.
struct RegularFile {
  UniqueFd fd;
  std::string error;
};
RegularFile open_regular_file(const std::filesystem::path& path, int flags);

// The whole of a regular file, or nothing: also for a file larger than `max_bytes`, which is not
// read at all, and once `stopped` answers true (asked before each 64 KiB). Any thread.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max(),
                                             const std::function<bool()>& stopped = {});

// The whole of a file the program keeps in its own folders, as it writes them: a regular file of
// this user's with one name, reached through no link and no larger than `max_bytes`. Anything else
// at the name (a link, a pipe, a device, another user's file, one with a second name) is not read:
// another user or program could have put it there to feed the program, or to learn what it writes.
// None then, as for a missing file or one that can't be read. Any thread.
std::optional<std::string> read_own_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace sonvella::platform
