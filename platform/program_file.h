// The program's own executable: where it is, and starting it afresh in place of this process.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace sonvella::platform {

// The running executable as the kernel reports it (/proc/self/exe), or none when it can't be read
// or the file was deleted since the program started.
std::optional<std::filesystem::path> program_file_path();

// Replaces this process with a fresh start of `program` (same process id). Every file descriptor
// but the standard three is marked close-on-exec first, so listening sockets and the
// single-instance claim are free for the new image. Returns only on failure, with the operating
// system's text; the program then runs on as before.
std::string restart_as(const std::filesystem::path& program);

}  // namespace sonvella::platform
