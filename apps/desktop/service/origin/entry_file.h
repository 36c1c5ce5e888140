// The way in for a browser, kept where only the user can read it. What a headless start prints is
// opened by a click in a terminal, `xdg-open` or a browser's argument, each of which puts it on a
// command line every user of the computer can read: so what it prints for a click is the name of a
// private file (0600, in the user's 0700 runtime folder), and the file sends the browser on to the
// address with a token. No command line holds a secret.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace sonvella {

class EntryFile {
 public:
  // The file's place: "sonvella" in XDG_RUNTIME_DIR when that is a folder of the user's that no one
  // else may enter, else `fallback_folder` (the data folder, which the one-instance claim has
  // checked); its name is the run's own. Nothing is written yet. None, with `error`, when neither
  // folder is the user's alone.
  static std::unique_ptr<EntryFile> place(const std::filesystem::path& fallback_folder, std::string_view host_name,
                                          std::string& error);
  // Removes the file: its address ends with the run anyway.
  ~EntryFile();
  EntryFile(const EntryFile&) = delete;
  EntryFile& operator=(const EntryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Whether the file is there (a write has succeeded).
  bool written() const { return written_; }
  // "file://" and the path, for a click.
  std::string url() const;
  // Makes the file (or replaces it whole) as a page that opens `address`. Made under a temporary
  // name with O_EXCL|O_NOFOLLOW in the opened folder and renamed over the file, so a reader sees
  // the old or the new one. False when it couldn't be written (the old one, if any, stays).
  bool write(const std::string& address);

 private:
  EntryFile(platform::UniqueFd folder, std::filesystem::path path) : folder_(std::move(folder)), path_(std::move(path)) {}
  platform::UniqueFd folder_;
  std::filesystem::path path_;
  bool written_ = false;
};

// The file URL of an absolute `path`, each byte outside the plain ones percent-encoded.
std::string file_url_of(const std::filesystem::path& path);

// Whether `text` is a file URL as file_url_of writes them for an entry file, and nothing else: what a
// later start prints of what the running instance told it.
bool is_entry_file_url(std::string_view text);

}  // namespace sonvella
