/*
 * Guards the program's own files against being overwritten while damaged. Before replacing a file,
 * replace_program_file has keep_unreadable_file_aside read it and judge its text; a file that
 * fails is moved away first, and a failed move stops the write. Each file moved is queued in
 * KeptAsideFiles, if the app manages that state, until take_kept_aside_files empties the queue
 * into JSON for the page.
 */
#include "apps/desktop/core/program_files.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <system_error>

#include "apps/desktop/core/app.h"
#include "common/text.h"
#include "platform/atomic_file.h"
#include "platform/private_folders.h"
#include "platform/regular_file.h"

namespace sonvella {

void KeptAsideFiles::add(KeptAsideFile kept) {
  {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(kept));
  }
  // Sent after the entry is in the list and mutex_ is free, so whoever reacts to the event finds
  // the entry and can call take() without waiting on this call.
  events_.emit("files-kept-aside", nullptr);
}

std::vector<KeptAsideFile> KeptAsideFiles::take() {
  std::lock_guard lock(mutex_);
  // Moves the list out and leaves an empty one in a single step under the lock, so two callers
  // can't get the same entry.
  return std::exchange(waiting_, {});
}

std::optional<std::string> read_program_file(const std::filesystem::path& file) {
  if (platform::in_private_folder(file)) return platform::read_own_file(file, program_file_max_bytes);
  return platform::read_regular_file(file, program_file_max_bytes);
}

std::expected<void, std::string> keep_unreadable_file_aside(const App& app, const std::filesystem::path& file,
                                                            const FileReads& reads) {
  std::error_code error;
  // symlink_status looks at the link itself, so a link whose target is gone still counts as
  // something in the file's place.
  const auto status = std::filesystem::symlink_status(file, error);
  // A folder in the file's place holds none of its bytes: the write fails with the system's words.
  if (!std::filesystem::exists(status) || std::filesystem::is_directory(status)) return {};
  // A file that can't be read at all never reaches `reads`; both failures lead to the move below.
  if (const auto text = read_program_file(file); text && reads(*text)) return {};
  const auto name = printable_text(file.filename().native());
  auto aside = platform::move_aside(file, std::chrono::system_clock::now());
  if (!aside) {
    std::fprintf(stderr, "%s couldn't be read and couldn't be kept aside, so it wasn't written over: %s\n",
                 name.c_str(), aside.error().c_str());
    return std::unexpected(fmt::format("{} couldn't be read, and it couldn't be kept aside: {}", name, aside.error()));
  }
  const auto copy = printable_text(aside->native());
  std::fprintf(stderr, "%s couldn't be read; it was kept as %s\n", name.c_str(), copy.c_str());
  if (auto notices = app.state<KeptAsideFiles>())
    notices->add({printable_text(file.native()), copy,
                  fmt::format("Sonvella couldn't read its file {}, so it kept it as {} and went on with what it "
                              "could read from it.",
                              name, copy)});
  return {};
}

std::expected<void, std::string> replace_program_file(const App& app, const std::filesystem::path& file,
                                                      std::string_view bytes, const FileReads& reads) {
  if (auto kept = keep_unreadable_file_aside(app, file, reads); !kept) return kept;
  return platform::replace_file(file, bytes);
}

nlohmann::ordered_json take_kept_aside_files(const App& app) {
  // Made an array at once, so that the answer is [] rather than null when nothing waits.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  if (auto notices = app.state<KeptAsideFiles>())
    for (auto& kept : notices->take())
      list.push_back({{"file", std::move(kept.file)}, {"copy", std::move(kept.copy)}, {"message", std::move(kept.message)}});
  return list;
}

}  // namespace sonvella
