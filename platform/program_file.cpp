#include "platform/program_file.h"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace sonvella::platform {

std::optional<std::filesystem::path> program_file_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  // The kernel marks a replaced or removed executable this way; its path names nothing useful.
  if (path.native().ends_with(" (deleted)")) return std::nullopt;
  return path;
}

std::string restart_as(const std::filesystem::path& program) {
  const std::string file = program.string();
  if (::access(file.c_str(), X_OK) != 0) return std::generic_category().message(errno);
  // Marked close-on-exec rather than closed, so a failed exec leaves the program running intact.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  char* const arguments[] = {const_cast<char*>(file.c_str()), nullptr};
  ::execv(file.c_str(), arguments);
  return std::generic_category().message(errno);
}

}  // namespace sonvella::platform
