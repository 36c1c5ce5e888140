#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

namespace sonvella::platform {
namespace {

std::string error_text(int error) { return std::generic_category().message(error); }

}  // namespace

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::expected<AtomicFile, std::string> AtomicFile::open(const std::filesystem::path& target,
                                                        std::string_view suffix) {
  const auto folder = target.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(error.message());
  }
  // A name of this writer's own, so that two processes replacing the same file can't mix their bytes.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = target;
  temporary += fmt::format("{}.{}-{}", suffix, ::getpid(), counter++);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(error_text(errno));
  return AtomicFile(target, std::move(temporary), fd);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), fd_(other.fd_) {
  other.fd_ = -1;
  other.temporary_.clear();
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::expected<void, std::string> AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(error_text(EBADF));
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> AtomicFile::set_mode(unsigned mode) {
  if (fd_ < 0) return std::unexpected(error_text(EBADF));
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) return std::unexpected(error_text(errno));
  return {};
}

std::expected<void, std::string> AtomicFile::commit() {
  if (fd_ < 0) return std::unexpected(error_text(EBADF));
  if (::fsync(fd_) != 0) {
    const int error = errno;
    discard();
    return std::unexpected(error_text(error));
  }
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0 || ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    const int error = errno;
    discard();
    return std::unexpected(error_text(error));
  }
  temporary_.clear();
  sync_folder(target_.parent_path());
  return {};
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  auto file = AtomicFile::open(target);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

}  // namespace sonvella::platform
