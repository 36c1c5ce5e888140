// Safe names and free paths for files the program saves into the user's Downloads folder, the
// file being written there (reserved and published without ever replacing another file), and the
// "download" event.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonvella {

class App;

// The most bytes safe_file_name keeps, so that "<name> (n).download" still fits Linux's 255.
inline constexpr std::size_t max_safe_name_bytes = 230;

// Replaces characters no file name may hold with "-", trims blanks and dots at both ends,
// keeps at most 180 characters and max_safe_name_bytes bytes (cut at a character boundary); an
// empty result is "Sonvella download".
std::string safe_file_name(std::string_view name);
// The Downloads folder; else HOME/Downloads, else ./Downloads.
std::filesystem::path downloads_folder();
// folder/name when free, else "stem (2).ext", "stem (3).ext", … — the first that is free.
std::filesystem::path unique_file_path(const std::filesystem::path& folder, std::string_view name);

// A download being written: "<target>.download" beside a target that was free when it was chosen.
// The ".download" file is created exclusively, so two downloads of one name never share it, and
// publishing never replaces a file: a name taken meanwhile gives the next number. Without
// publish() the destructor deletes the ".download" file. One thread at a time.
class DownloadFile {
 public:
  // Reserves the first "name", "stem (2).ext", … whose ".download" could be created and whose
  // target doesn't exist. Failure: the system's description of the error.
  static std::expected<DownloadFile, std::string> create(const std::filesystem::path& folder, std::string_view name);
  DownloadFile(DownloadFile&& other) noexcept;
  DownloadFile& operator=(DownloadFile&&) = delete;
  ~DownloadFile();

  // Writes all of `bytes`, retrying interrupted and short writes.
  std::expected<void, std::string> write(std::string_view bytes);
  std::expected<void, std::string> set_mode(unsigned mode);
  // Flushes to disk and gives the file its final name without replacing anything there; answers
  // the final path. Afterwards the object is spent.
  std::expected<std::filesystem::path, std::string> publish();
  // The ".download" file's path.
  const std::filesystem::path& temporary() const { return temporary_; }

 private:
  DownloadFile(std::filesystem::path folder, std::string stem, std::string extension, unsigned number,
               std::filesystem::path temporary, int fd);
  std::filesystem::path folder_;
  std::string stem_, extension_;
  unsigned number_ = 1;  // 1: the plain name; n > 1: "stem (n).ext"
  std::filesystem::path temporary_;
  int fd_ = -1;
};

// Sends "download" {path, name, state, file, message} (absent texts as null) to the page.
void emit_download_event(App& app, std::string_view path, std::string_view name, std::string_view state,
                         const std::optional<std::string>& file, const std::optional<std::string>& message);

}  // namespace sonvella
