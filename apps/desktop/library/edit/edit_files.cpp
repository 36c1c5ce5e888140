/*
 * Builds the names, copies and folders that an edit of a music file works with, and puts finished
 * files in place by renaming. The name builders only compute paths and leave the disk alone;
 * make_real_folders and copy_to_new_file then create what those paths name. Renaming, measuring
 * free space and writing tags go through a replaceable set of functions, shared by the whole
 * process behind one mutex. Failures come back as text or as an errno value, except in
 * flush_to_disk, which drops them.
 */
#include "apps/desktop/library/edit/edit_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/edit/tag_writer.h"
#include "common/thread_stop.h"
#include "platform/regular_file.h"

namespace sonvella {
namespace {

// Linux's usual limit for one name, counted in bytes and not in characters.
constexpr std::size_t max_name_bytes = 255;

// Guards installed_hooks, which any thread may read or replace.
std::mutex hooks_mutex;
EditFileHooks installed_hooks = real_edit_file_hooks();

// Closes on every path.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// The stem and the extension of a name, the extension being the text after its last "." unless
// that dot starts the name.
std::pair<std::string, std::string> stem_and_extension(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

std::string system_text(int error) { return std::strerror(error); }

std::string file_name_text(const std::filesystem::path& path) { return path_text(path.filename()); }

std::string fit_file_name(std::string name, std::size_t keep_tail) {
  if (name.size() <= max_name_bytes || keep_tail >= max_name_bytes) return name;
  const std::string tail = name.substr(name.size() - keep_tail);
  // With the 17 bytes of ".sonvella-restore" as tail, 238 remain for the head. name[head] is the
  // first byte dropped: if it continues a character, the cut would split that character, so it
  // moves back to the character's start.
  std::size_t head = max_name_bytes - keep_tail;
  // Back off to the first byte of a character.
  while (head > 0 && (static_cast<unsigned char>(name[head]) & 0xC0) == 0x80) --head;
  return name.substr(0, head) + tail;
}

// "a.flac" gives ".a.sonvella-tmp.flac" in the same folder, since rename() can't cross file
// systems. Only the stem is shortened when the name is too long.
std::filesystem::path temporary_file_for(const std::filesystem::path& file) {
  const auto [stem, extension] = stem_and_extension(file_name_text(file));
  const std::string tail = ".sonvella-tmp." + extension;
  return file.parent_path() / fit_file_name("." + stem + tail, tail.size());
}

std::filesystem::path restore_file_for(const std::filesystem::path& file) {
  const std::string tail = ".sonvella-restore";
  return file.parent_path() / fit_file_name("." + file_name_text(file) + tail, tail.size());
}

std::filesystem::path kept_copy_folder(const std::filesystem::path& music_folder, std::string_view track_id) {
  return music_folder / ".sonvella" / "versions" / std::string(track_id);
}

std::filesystem::path kept_copy_for(const std::filesystem::path& copy_folder, std::string_view edit_id,
                                    const std::filesystem::path& file) {
  // The extension stays, so that the copy is still known for what it is.
  const std::string name = std::string(edit_id) + "-" + file_name_text(file);
  // Taken from the whole new name, so "7-song.mp3" keeps a tail of 4 bytes, the dot included.
  const auto [stem, extension] = stem_and_extension(name);
  return copy_folder / fit_file_name(name, extension.empty() ? 0 : extension.size() + 1);
}

std::expected<void, std::string> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto opened = platform::open_regular_file(from, O_RDONLY);
  if (!opened.fd) return std::unexpected(opened.error);
  Descriptor source{opened.fd.release()};
  struct stat info {};
  if (::fstat(source.fd, &info) != 0) return std::unexpected(system_text(errno));
  // Comes after the source is open and measured, so a source that can't be read leaves an older
  // file at `to` in place.
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_text(errno));
  // O_EXCL makes this fail if something has appeared at `to` since the unlink, so that nothing
  // else's file is written over.
  Descriptor target{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, info.st_mode & 0777)};
  if (target.fd < 0) return std::unexpected(system_text(errno));
  const auto give_up = [&](std::string text) -> std::expected<void, std::string> {
    ::unlink(to.c_str());
    return std::unexpected(std::move(text));
  };
  const auto fail = [&](int error) { return give_up(system_text(error)); };
  bool plain = false;  // copy_file_range isn't offered between these files
  std::vector<char> buffer;
  for (;;) {
    // A stop never waits for the rest of a large file: the copy is given up, as a failed one is.
    if (stop_asked_on_this_thread()) return give_up(read_stopped_text);
    if (!plain) {
      // Null offsets make the kernel advance both descriptors' own positions, so the read and
      // write loop below can take over midway without repeating or skipping bytes. One call moves
      // at most 16 MiB, which bounds the wait until the next look at a stop.
      const ssize_t copied = ::copy_file_range(source.fd, nullptr, target.fd, nullptr, 1 << 24, 0);
      if (copied > 0) continue;
      if (copied == 0) break;
      if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return fail(errno);
      plain = true;
      buffer.resize(1 << 20);
    }
    const ssize_t got = ::read(source.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) break;
    // write() may take fewer bytes than asked, so the rest is offered again.
    for (ssize_t written = 0; written < got;) {
      const ssize_t put = ::write(target.fd, buffer.data() + written, static_cast<std::size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) continue;
        return fail(errno);
      }
      written += put;
    }
  }
  // A delayed write error can surface here, while the copy can still be removed and reported as
  // failed.
  if (::fsync(target.fd) != 0) return fail(errno);
  return {};
}

// `base` itself is neither made nor checked; each part below it is, from the top down.
std::expected<void, std::string> make_real_folders(const std::filesystem::path& base,
                                                   const std::filesystem::path& folder) {
  const auto relative = folder.lexically_relative(base);
  std::filesystem::path current = base;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    current /= part;
    if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(system_text(errno));
    struct stat info {};
    // mkdir's EEXIST doesn't tell what stands there. lstat doesn't follow links, so even a
    // symbolic link to a folder is refused.
    if (::lstat(current.c_str(), &info) != 0) return std::unexpected(system_text(errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(file_name_text(current) + " isn't a folder");
  }
  return {};
}

void flush_to_disk(const std::filesystem::path& path) {
  Descriptor descriptor{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (descriptor.fd >= 0) (void)::fsync(descriptor.fd);
}

EditFileHooks real_edit_file_hooks() {
  EditFileHooks hooks;
  hooks.rename = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  };
  hooks.free_bytes = [](const std::filesystem::path& folder) -> std::optional<std::uint64_t> {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
    // Widened before multiplying: 1,000 available blocks of 4,096 bytes give 4,096,000.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
  };
  hooks.write_tags = [](const std::filesystem::path& file, const TagEdit& edit) { return write_tags(file, edit); };
  return hooks;
}

void set_edit_file_hooks(EditFileHooks hooks) {
  std::lock_guard lock(hooks_mutex);
  installed_hooks = std::move(hooks);
}

// Hands out a copy, so a hook runs without the mutex held, and replacing the set doesn't disturb a
// call under way.
EditFileHooks edit_file_hooks() {
  std::lock_guard lock(hooks_mutex);
  return installed_hooks;
}

// Flushing the folder makes the new name itself last through a power cut. The result is the
// rename's alone: 0, or its errno.
int rename_durably(const std::filesystem::path& from, const std::filesystem::path& to) {
  const int error = edit_file_hooks().rename(from, to);
  if (error == 0) flush_to_disk(to.parent_path());
  return error;
}

}  // namespace sonvella
