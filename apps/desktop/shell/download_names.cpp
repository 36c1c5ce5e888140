/*
 * Turns arbitrary text into usable file names, finds free names in a folder, and carries a
 * download from a reserved temporary file to its final name. DownloadFile::create chooses a number
 * and opens the ".download" file, write fills it through the held descriptor, and publish flushes,
 * closes and renames it, counting on from the reserved number when a name was taken meanwhile. The
 * descriptor and the temporary path record what the object still owns: -1 and an empty path mean
 * there is nothing left for the destructor to close or delete.
 */
#include "apps/desktop/shell/download_names.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "apps/desktop/core/app.h"

#include "common/text.h"
#include "platform/known_folders.h"

namespace sonvella {

std::string safe_file_name(std::string_view name) {
  std::u32string cleaned;
  for (const char32_t c : decode_utf8_lossy(name)) {
    const bool forbidden = c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' ||
                           c == '\\' || c == '|' || c < 32 || (c >= 127 && c <= 159);
    cleaned.push_back(forbidden ? U'-' : c);
  }
  // Blanks, then dots, at both ends; again until neither is left there, so that a name of only
  // blanks and dots becomes the fallback name rather than a blank.
  std::u32string_view view = cleaned;
  const auto trims = [](char32_t c) { return is_unicode_space(c) || c == U'.'; };
  while (!view.empty() && trims(view.front())) view.remove_prefix(1);
  while (!view.empty() && trims(view.back())) view.remove_suffix(1);
  if (view.size() > 180) view = view.substr(0, 180);
  if (view.empty()) return "Sonvella download";
  std::string safe = encode_utf8(view);
  // 180 characters can take up to 720 bytes in UTF-8, so bytes have a limit of their own. For 100
  // characters of three bytes each, the cut starts at 230, steps back over two continuation bytes
  // to 228, and keeps 76 whole characters.
  if (safe.size() > max_safe_name_bytes) {
    std::size_t cut = max_safe_name_bytes;
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;  // a character's start
    safe.resize(cut);
  }
  return safe;
}

std::filesystem::path downloads_folder() {
  if (auto folder = platform::user_downloads_folder()) return *folder;
  for (const char* variable : {"HOME", "USERPROFILE"})
    if (const char* value = std::getenv(variable); value && *value) return std::filesystem::path(value) / "Downloads";
  return std::filesystem::current_path() / "Downloads";
}

namespace {

std::string os_error(int code) { return std::generic_category().message(code); }

std::string numbered_name(const std::string& stem, const std::string& extension, unsigned number) {
  return number < 2 ? stem + extension : fmt::format("{} ({}){}", stem, number, extension);
}

// The link itself is looked at, not its target, so a dangling link counts as taken. A lookup that
// fails counts as free, which lets create go on to the open and report an error instead of
// counting forever.
bool path_taken(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

}  // namespace

std::expected<DownloadFile, std::string> DownloadFile::create(const std::filesystem::path& folder, std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot at position 0 belongs to a hidden file's name. "song.flac" splits into "song" and
  // ".flac", "archive.tar.gz" into "archive.tar" and ".gz", while ".cache" stays whole.
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const std::string stem(has_extension ? name.substr(0, dot) : name);
  const std::string extension(has_extension ? name.substr(dot) : std::string_view{});
  for (unsigned number = 1;; ++number) {
    const auto target = folder / numbered_name(stem, extension, number);
    if (path_taken(target)) continue;
    auto temporary = target;
    temporary += ".download";
    // O_EXCL checks and creates in one step. EEXIST, from another download or a leftover file,
    // moves on to the next number; any other error ends the loop, since a higher number wouldn't
    // cure it. O_CLOEXEC closes the descriptor in programs this process executes.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return DownloadFile(folder, stem, extension, number, std::move(temporary), fd);
    if (errno != EEXIST) return std::unexpected(os_error(errno));
  }
}

DownloadFile::DownloadFile(std::filesystem::path folder, std::string stem, std::string extension, unsigned number,
                           std::filesystem::path temporary, int fd)
    : folder_(std::move(folder)), stem_(std::move(stem)), extension_(std::move(extension)), number_(number),
      temporary_(std::move(temporary)), fd_(fd) {}

DownloadFile::DownloadFile(DownloadFile&& other) noexcept
    : folder_(std::move(other.folder_)), stem_(std::move(other.stem_)), extension_(std::move(other.extension_)),
      number_(other.number_), temporary_(std::move(other.temporary_)), fd_(other.fd_) {
  // The source must own nothing after the move, or its destructor would close the descriptor and
  // delete the file that the new object is still writing. A moved-from path has an unspecified
  // value, hence the explicit clear.
  other.fd_ = -1;
  other.temporary_.clear();
}

DownloadFile::~DownloadFile() {
  if (fd_ >= 0) ::close(fd_);
  // The path is still set after a failed publish, so the unfinished file is deleted then too.
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::expected<void, std::string> DownloadFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> DownloadFile::set_mode(unsigned mode) {
  if (::fchmod(fd_, mode) != 0) return std::unexpected(os_error(errno));
  return {};
}

std::expected<std::filesystem::path, std::string> DownloadFile::publish() {
  // The data is flushed before the rename, or a crash could leave the final name on a file with
  // missing contents.
  if (::fsync(fd_) != 0) return std::unexpected(os_error(errno));
  if (::close(fd_) != 0) {
    // Linux releases the descriptor even when close reports an error. A second close in the
    // destructor could hit a file that another thread has just opened under the same number.
    fd_ = -1;
    return std::unexpected(os_error(errno));
  }
  fd_ = -1;
  // If "song.flac" was free at create but exists by now, the file becomes "song (2).flac"; the
  // temporary file keeps its first name until then.
  for (unsigned number = number_;; ++number) {
    const auto target = folder_ / numbered_name(stem_, extension_, number);
    if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      temporary_.clear();
      return target;
    }
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(os_error(errno));
    // A file system without RENAME_NOREPLACE: a hard link fails the same way on a taken name.
    if (::link(temporary_.c_str(), target.c_str()) == 0) {
      ::unlink(temporary_.c_str());
      temporary_.clear();
      return target;
    }
    if (errno != EEXIST) return std::unexpected(os_error(errno));
  }
}

void emit_download_event(App& app, std::string_view path, std::string_view name, std::string_view state,
                         const std::optional<std::string>& file, const std::optional<std::string>& message) {
  // The ordered type sends the members in the order they are set here; the plain json type would
  // sort them by key.
  nlohmann::ordered_json payload;
  payload["path"] = path;
  payload["name"] = name;
  payload["state"] = state;
  payload["file"] = file ? nlohmann::ordered_json(*file) : nlohmann::ordered_json(nullptr);
  payload["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json(nullptr);
  app.emit("download", std::move(payload));
}

// The path is free only as of the check, because nothing is created here. With "a.txt" and "a
// (2).txt" present, the answer is "a (3).txt".
std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name) {
  std::filesystem::path candidate = folder / std::string(name);
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  // A dot at the very start doesn't begin an extension.
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string_view::npos && dot > 0;
  const std::string_view stem = has_extension ? name.substr(0, dot) : name;
  const std::string_view extension = has_extension ? name.substr(dot) : std::string_view{};
  for (unsigned n = 2;; ++n) {
    candidate = folder / fmt::format("{} ({}){}", stem, n, extension);
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  }
}

}  // namespace sonvella
