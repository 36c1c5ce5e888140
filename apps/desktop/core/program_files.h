// The program's own small files (settings, desktop settings, cards, the offline index, the
// downloads folder, the page's settings): one that is there but doesn't read is never written
// over. Before a write replaces it, it is moved aside under a name of its own, one line goes to
// standard error, and the page is told once.
#pragma once
#include <expected>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/core/events.h"

namespace sonvella {

class App;

// One damaged file kept aside: where it was, where its bytes are now, and the sentence the page shows.
struct KeptAsideFile {
  std::string file;
  std::string copy;
  std::string message;
};

// The files kept aside in this run that the page hasn't been told of yet. Managed state; each
// addition sends the event "files-kept-aside" (no payload), after which the page takes the list.
// Thread-safe.
class KeptAsideFiles {
 public:
  explicit KeptAsideFiles(EventBus& events) : events_(events) {}
  void add(KeptAsideFile kept);
  // The files not taken yet, oldest first; each is answered once.
  std::vector<KeptAsideFile> take();

 private:
  EventBus& events_;
  std::mutex mutex_;
  std::vector<KeptAsideFile> waiting_;
};

// The largest file of the program's own that is read: its largest, the page's settings, stays
// under 8 MiB of values.
inline constexpr std::uint64_t program_file_max_bytes = std::uint64_t{64} << 20;

// The whole of one of the program's files, or none. In the program's own folders only a file as
// the program writes them is read (platform::read_own_file: a regular file of the user's, one name,
// no link, bounded); anything else there counts as unreadable, and is kept aside before a write.
// A file in a folder the user chose (the offline copies') is read as any regular file.
std::optional<std::string> read_program_file(const std::filesystem::path& file);

// Tells whether a file's text reads as what it should hold.
using FileReads = std::function<bool(std::string_view text)>;

// Before `file` is written: when it is there (not a folder) but can't be read or `reads` refuses
// its text, moves it aside (never over an earlier copy), writes one line to standard error and
// tells the page through KeptAsideFiles when that state is managed. Caller holds the file's own
// change lock. Failure: it couldn't be moved aside (the system's text); the caller must then not
// write.
std::expected<void, std::string> keep_unreadable_file_aside(const App& app, const std::filesystem::path& file,
                                                            const FileReads& reads);

// keep_unreadable_file_aside, then `file` replaced with `bytes` under a temporary name. Caller holds
// the file's own change lock. Failure: the operating system's text; nothing was written over.
std::expected<void, std::string> replace_program_file(const App& app, const std::filesystem::path& file,
                                                      std::string_view bytes, const FileReads& reads);

// The answer of the command `kept_aside_files`: [{file, copy, message}], each file once.
nlohmann::ordered_json take_kept_aside_files(const App& app);

}  // namespace sonvella
