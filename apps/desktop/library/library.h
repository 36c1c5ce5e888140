// The library's front door: opening library.db at start-up, sweeping and pruning what interrupted
// edits left, and starting the watcher, the first scan and the online worker.
#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/library/database/library_state.h"

namespace sonvella {

class App;

// Deletes the leftovers of interrupted tag edits (".{stem}.sonvella-tmp.{ext}" and
// ".{name}.sonvella-restore") below the folders, outside ".sonvella" folders, not through links.
void sweep_leftover_files(const std::vector<std::string>& folders);

// Deletes kept copies made more than 30 days before `now_seconds`: the file (only when it lies in
// a ".sonvella/versions" folder) and its `versions` row. The clock is believed up to a day past the
// latest time the library has seen (its last pruning, its newest copy), which it then notes. Takes
// the lock per statement.
void prune_kept_copies(Library& library, std::int64_t now_seconds);

// What an opening did beside opening: the file name a damaged library.db was kept aside under.
struct OpeningNotes {
  std::optional<std::string> kept_aside;
};

// Opens library.db in `data_folder` (created with its parents), sweeps and prunes. A file SQLite
// finds damaged is kept aside and a fresh one made with what can be read of it and the music
// folders of the list beside it (noted in `notes`). The failure's text when the folder or database
// can't be made ready.
std::expected<std::shared_ptr<Library>, std::string> open_library_state(const std::filesystem::path& data_folder,
                                                                        std::int64_t now_seconds,
                                                                        OpeningNotes* notes = nullptr);

// Starts the folder watcher with its debouncer, the first scan and the online worker for a
// registered library.
void start_library_background(App& app, const std::shared_ptr<Library>& library);

// Opens the library off the calling thread and registers `LibraryOpening` for the page: returns at
// once. A try that fails (its one line on standard error, "The local library couldn't open: ...",
// once per reason) is made again every two seconds until the library opens or the program ends.
// The future is ready when `Library` is registered and its first scan has ended (so its events all
// come before), or when the program's end stopped the tries; `LibraryOpening::first_try` is ready
// after the first try.
std::shared_future<void> open_library_db(App& app);

// Waits for the first try of the opening `open_library_db` gave, and when it opened the library,
// for its first scan as well (for a one-off run that must not wait for tries that may never end).
void wait_for_first_library_try(App& app, const std::shared_future<void>& opening);

}  // namespace sonvella
