#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "platform/private_folders.h"

namespace sonvella::platform {
namespace {

std::string error_text(int error) { return std::generic_category().message(error); }

using Clock = std::chrono::system_clock;

// Taken as the program starts: a temporary written after it may belong to a writer of this run.
const Clock::time_point process_started = Clock::now();

// The writer's process id in a temporary's name "<name><suffix>.<pid>-<n>", or none when the name
// isn't exactly that.
std::optional<pid_t> writer_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const auto dash = name.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == name.size()) return std::nullopt;
  const auto digits = [](std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; };
  if (!digits(name.substr(0, dash)) || !digits(name.substr(dash + 1))) return std::nullopt;
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
  if (error != std::errc{} || pid <= 0) return std::nullopt;
  return pid;
}

// When the process now holding `pid` started, from /proc (boot time plus its start in clock ticks);
// none when it can't be read.
std::optional<Clock::time_point> process_start(pid_t pid) {
  const auto stat = read_whole_file(fmt::format("/proc/{}/stat", pid));
  const auto system = read_whole_file("/proc/stat");
  if (!stat || !system) return std::nullopt;
  // The fields after the command's name, which may hold spaces and brackets: the 22nd is the start.
  std::istringstream fields(stat->substr(stat->rfind(')') + 1));
  std::string field;
  for (int index = 3; index <= 22 && fields >> field; ++index) {
  }
  const auto boot_at = system->find("\nbtime ");
  if (!fields || boot_at == std::string::npos) return std::nullopt;
  const long long ticks = std::atoll(field.c_str());
  const long long boot = std::atoll(system->c_str() + boot_at + 7);
  const long per_second = ::sysconf(_SC_CLK_TCK);
  if (per_second <= 0) return std::nullopt;
  return Clock::time_point(std::chrono::seconds(boot)) +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(ticks) / double(per_second)));
}

// Whether a temporary of `pid` last changed at `changed` can no longer be written to: it predates
// this run, and its writer has ended, or the process now holding its id started well after it
// changed (the id was used again). Anything unsure counts as alive.
bool writer_gone(pid_t pid, Clock::time_point changed) {
  if (changed >= process_started) return false;
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  const auto started = process_start(pid);
  // The boot time in /proc is in whole seconds: the margin keeps a live writer's file from looking older.
  return started && *started > changed + std::chrono::seconds(2);
}

// Once per target and suffix in a run: removes the temporaries that earlier, killed writers of the
// same target left beside it. Only regular files named exactly as this writer names them.
void remove_stale_temporaries(const std::filesystem::path& target, std::string_view suffix) {
  static std::mutex mutex;
  static std::set<std::string> cleaned;
  const std::string prefix = target.filename().string() + std::string(suffix) + ".";
  {
    std::lock_guard lock(mutex);
    if (!cleaned.insert(target.string() + '\0' + prefix).second) return;
  }
  std::error_code error;
  const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    const auto pid = writer_of(name, prefix);
    if (!pid) continue;
    struct stat info{};
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const auto changed = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    if (writer_gone(*pid, changed)) ::unlink(entry.path().c_str());
  }
}

}  // namespace

void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::expected<AtomicFile, std::string> AtomicFile::open(const std::filesystem::path& target,
                                                        std::string_view suffix) {
  if (auto made = make_folders(target.parent_path()); !made) return std::unexpected(made.error());
  remove_stale_temporaries(target, suffix);
  // A name of this writer's own, so that two processes replacing the same file can't mix their bytes.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = target;
  temporary += fmt::format("{}.{}-{}", suffix, ::getpid(), counter++);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, new_file_mode(target));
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

std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& file,
                                                             std::chrono::system_clock::time_point now) {
  const std::time_t seconds = Clock::to_time_t(now);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  const std::string stamp = fmt::format("{}.bad-{:04}{:02}{:02}T{:02}{:02}{:02}Z", file.filename().string(), utc.tm_year + 1900,
                                        utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  for (int n = 1;; ++n) {
    const auto aside = file.parent_path() / (n == 1 ? stamp : fmt::format("{}-{}", stamp, n));
    int moved = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
    // A file system without that flag: a second name made the same way refuses an existing one.
    if (moved != 0 && errno == EINVAL && ::link(file.c_str(), aside.c_str()) == 0) moved = ::unlink(file.c_str());
    if (moved == 0) {
      sync_folder(file.parent_path());
      return aside;
    }
    if (errno != EEXIST) return std::unexpected(error_text(errno));
  }
}

}  // namespace sonvella::platform
