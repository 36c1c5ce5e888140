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
#include <string>
#include <vector>

#include "apps/desktop/library/database/library_state.h"

namespace sonvella {

class App;

// Deletes the leftovers of interrupted tag edits (".{stem}.sonvella-tmp.{ext}" and
// ".{name}.sonvella-restore") below the folders, outside ".sonvella" folders, not through links.
void sweep_leftover_files(const std::vector<std::string>& folders);

// Deletes kept copies made more than 30 days before `now_seconds`: the file (only when it lies in
// a ".sonvella/versions" folder) and its `versions` row. Takes the lock per statement.
void prune_kept_copies(Library& library, std::int64_t now_seconds);

// Opens library.db in `data_folder` (created with its parents), sweeps and prunes. The failure's
// text when the folder or database can't be made ready.
std::expected<std::shared_ptr<Library>, std::string> open_library_state(const std::filesystem::path& data_folder,
                                                                        std::int64_t now_seconds);

// Starts the folder watcher with its debouncer, the first scan and the online worker for a
// registered library.
void start_library_background(App& app, const std::shared_ptr<Library>& library);

// Opens the library off the calling thread: returns at once; the future is ready when `Library`
// is registered and its first scan has ended (so its events all come before), or the opening
// failed with its one line on standard error ("The local library couldn't open: ...").
std::shared_future<void> open_library_db(App& app);

}  // namespace sonvella
