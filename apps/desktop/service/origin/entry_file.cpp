#include "apps/desktop/service/origin/entry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/random.h"

namespace sonvella {
namespace {

constexpr std::string_view file_prefix = "sonvella-", file_suffix = ".html";

// Whether the open folder `fd` is the user's and closed to everyone else; a folder of the user's
// that others may enter is closed first.
bool users_alone(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) return false;
  return (status.st_mode & 077) == 0 || ::fchmod(fd, 0700) == 0;
}

platform::UniqueFd open_folder(int at, const char* name) {
  return platform::UniqueFd(::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// "sonvella" in the runtime folder, made when missing; none when the runtime folder isn't the user's alone.
platform::UniqueFd runtime_folder(std::filesystem::path& path) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return {};
  // The runtime folder is the user's (its permissions are the session's business); the folder made
  // in it is closed to everyone else, and the file is written relative to it once opened.
  platform::UniqueFd parent = open_folder(AT_FDCWD, runtime);
  struct stat status {};
  if (!parent || ::fstat(parent.get(), &status) != 0 || status.st_uid != ::geteuid()) return {};
  (void)::mkdirat(parent.get(), "sonvella", 0700);
  platform::UniqueFd folder = open_folder(parent.get(), "sonvella");
  if (!folder || !users_alone(folder.get())) return {};
  path = std::filesystem::path(runtime) / "sonvella";
  return folder;
}

bool plain_url_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

// The page in the file: it sends the browser on at once, and offers the link should it not.
std::string page_for(const std::string& address) {
  return fmt::format(
      "<!doctype html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
      "<meta http-equiv=\"refresh\" content=\"0; url={0}\">\n<title>Sonvella</title>\n"
      "<p>Opening Sonvella&hellip; <a href=\"{0}\">Open Sonvella</a></p>\n",
      address);
}

}  // namespace

std::unique_ptr<EntryFile> EntryFile::place(const std::filesystem::path& fallback_folder, std::string_view host_name,
                                            std::string& error) {
  std::filesystem::path folder_path;
  platform::UniqueFd folder = runtime_folder(folder_path);
  if (!folder && fallback_folder.is_absolute()) {
    folder = open_folder(AT_FDCWD, fallback_folder.c_str());
    if (folder && !users_alone(folder.get())) folder.reset();
    folder_path = fallback_folder;
  }
  if (!folder) {
    error = "no folder of yours that only you can enter (XDG_RUNTIME_DIR)";
    return nullptr;
  }
  // The label's first 12 characters: the file is this run's, beside those of other data folders' runs.
  const std::string name = fmt::format("{}{}{}", file_prefix, host_name.substr(0, std::min<std::size_t>(12, host_name.find('.'))), file_suffix);
  return std::unique_ptr<EntryFile>(new EntryFile(std::move(folder), folder_path / name));
}

EntryFile::~EntryFile() {
  if (written_) (void)::unlinkat(folder_.get(), path_.filename().c_str(), 0);
}

std::string EntryFile::url() const { return file_url_of(path_); }

bool EntryFile::write(const std::string& address) {
  const std::string temporary = ".sonvella-" + platform::random_hex(8) + ".tmp";
  platform::UniqueFd file(::openat(folder_.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return false;
  const std::string page = page_for(address);
  std::size_t done = 0;
  while (done < page.size()) {
    const ssize_t wrote = ::write(file.get(), page.data() + done, page.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  const bool whole = done == page.size() && ::fchmod(file.get(), 0600) == 0 && file.close_reporting() == 0;
  if (!whole || ::renameat(folder_.get(), temporary.c_str(), folder_.get(), path_.filename().c_str()) != 0) {
    (void)::unlinkat(folder_.get(), temporary.c_str(), 0);
    return false;
  }
  written_ = true;
  return true;
}

std::string file_url_of(const std::filesystem::path& path) {
  std::string url = "file://";
  for (const char c : path.native()) {
    const auto byte = static_cast<unsigned char>(c);
    if (plain_url_byte(byte)) url += c;
    else url += fmt::format("%{:02X}", byte);
  }
  return url;
}

bool is_entry_file_url(std::string_view text) {
  static constexpr std::string_view scheme = "file:///";
  if (!text.starts_with(scheme) || !text.ends_with(file_suffix)) return false;
  const auto name = text.substr(text.rfind('/') + 1);
  if (!name.starts_with(file_prefix)) return false;
  for (std::size_t i = scheme.size() - 1; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '%') {
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        return false;
      i += 2;
    } else if (!plain_url_byte(byte)) {
      return false;
    }
  }
  return true;
}

}  // namespace sonvella
