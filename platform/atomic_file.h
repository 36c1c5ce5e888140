// Whole files: read at once, and replaced without ever leaving a half-written target (the bytes
// go to a temporary file beside the target, are flushed to disk, and only then renamed over it).
#pragma once
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonvella::platform {

// One replacement in progress. Not thread-safe; one writer per object. Without commit() the
// destructor removes the temporary file and leaves the target as it was.
class AtomicFile {
 public:
  // Creates the target's missing parent folders and opens "<name><suffix>.<pid>-<n>" beside it
  // (both private in the program's own folders, see private_folders.h).
  // The first open of a target in a run also removes what killed writers left beside it: files
  // named exactly so, older than this run, whose process has ended (or whose id a later process
  // took). Failure: the operating system's description of the error.
  static std::expected<AtomicFile, std::string> open(const std::filesystem::path& target,
                                                     std::string_view suffix = ".sonvella-tmp");
  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  ~AtomicFile();

  // Appends bytes, retrying interrupted and short writes.
  std::expected<void, std::string> write(std::string_view bytes);
  // Sets the file's permission bits before it takes the target's place.
  std::expected<void, std::string> set_mode(unsigned mode);
  // Flushes and renames over the target; afterwards the object is spent.
  std::expected<void, std::string> commit();

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temporary, int fd)
      : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}
  void discard() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

// Flushes the folder's entries to disk, so that a rename in it survives a crash right after
// (the old file can't come back). An empty path is the current folder. Failures are ignored.
void sync_folder(const std::filesystem::path& folder);

// The file's bytes, or none when it is missing or can't be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Moves `file` to a name of its own beside it, "<name>.bad-<UTC time as 20261218T002545Z>", with
// "-2", "-3"… added when that name is taken: never over another file, so each copy kept aside
// stays. Answers the new path. Failure: the operating system's description of the error.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& file,
                                                             std::chrono::system_clock::time_point now);

// Replaces `target` with `bytes` through an AtomicFile. Failure: the operating system's text.
std::expected<void, std::string> replace_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace sonvella::platform
