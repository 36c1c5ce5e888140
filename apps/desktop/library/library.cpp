#include "apps/desktop/library/library.h"

#include <cassert>
#include <cstdio>
#include <thread>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/database/db.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/edit/undo.h"
#include "apps/desktop/library/scan/online_hooks.h"
#include "apps/desktop/library/scan/scan.h"
#include "apps/desktop/library/scan/track_rows.h"
#include "apps/desktop/library/scan/watch.h"
#include "platform/private_folders.h"

namespace sonvella {
namespace {

constexpr std::int64_t kept_copy_lifetime_seconds = 2'592'000;  // 30 days

bool is_leftover_name(std::string_view name) {
  if (!name.starts_with('.')) return false;
  return name.find(".sonvella-tmp.") != std::string_view::npos || name.ends_with(".sonvella-restore");
}

// Kept copies live in ".sonvella/versions" folders; a row naming any other file is not trusted
// with a deletion.
bool lies_in_kept_copies_folder(const std::filesystem::path& copy) {
  const auto normal = copy.lexically_normal();
  if (!normal.is_absolute()) return false;
  std::vector<std::string> parts;
  for (const auto& part : normal.parent_path()) {
    if (part == "..") return false;
    parts.push_back(part.native());
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    if (parts[i] == ".sonvella" && parts[i + 1] == "versions") return true;
  return false;
}

}  // namespace

void sweep_leftover_files(const std::vector<std::string>& folders) {
  for (const auto& folder : folders) {
    std::vector<std::filesystem::path> stack{std::filesystem::path(folder)};
    while (!stack.empty()) {
      const auto current = std::move(stack.back());
      stack.pop_back();
      std::error_code error;
      std::filesystem::directory_iterator entries(current, error);
      if (error) continue;
      for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const auto status = entries->symlink_status(error);
        if (error) continue;
        const std::string name = path_text(entries->path().filename());
        if (std::filesystem::is_directory(status)) {
          if (name != ".sonvella") stack.push_back(entries->path());
        } else if (is_leftover_name(name)) {
          std::error_code ignored;
          std::filesystem::remove(entries->path(), ignored);
        }
      }
    }
  }
}

void prune_kept_copies(Library& library, std::int64_t now_seconds) {
  const std::int64_t cutoff = now_seconds - kept_copy_lifetime_seconds;
  std::vector<std::pair<std::int64_t, std::string>> old_copies;
  {
    auto hold = library.conn.lock();
    auto query = hold->prepare("SELECT id, copy FROM versions WHERE created_at < ?1");
    if (!query) return;
    query->bind(1, cutoff);
    for (;;) {
      auto row = query->step();
      if (!row || !*row) break;
      if (query->is_integer(0) && query->is_text(1)) old_copies.emplace_back(query->integer(0), query->text(1));
    }
  }
  for (const auto& [id, copy] : old_copies) {
    if (lies_in_kept_copies_folder(copy)) {
      std::error_code ignored;
      std::filesystem::remove(copy, ignored);
    }
    // The row goes only with its file: a copy kept (outside the kept-copy folders, or one that
    // couldn't be removed) keeps the row that names it, so that a later pruning can remove it.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(copy, error);
    if (status.type() != std::filesystem::file_type::not_found) continue;
    auto hold = library.conn.lock();
    (void)delete_version_row(hold.db(), id);
  }
}

std::expected<std::shared_ptr<Library>, std::string> open_library_state(const std::filesystem::path& data_folder,
                                                                        std::int64_t now_seconds) {
  if (data_folder.empty()) return std::unexpected(std::string("the data folder is unknown"));
  if (auto made = platform::make_folders(data_folder); !made) return std::unexpected(made.error());
  auto db = open_library_database(data_folder / "library.db");
  if (!db) return std::unexpected(db.error());
  auto library = std::make_shared<Library>(std::move(*db));
  sweep_leftover_files(library_folder_paths(*library));
  prune_kept_copies(*library, now_seconds);
  return library;
}

void start_library_background(App& app, const std::shared_ptr<Library>& library) {
  start_folder_watcher(app, library);
  start_scan(app);
  if (const auto hooks = library_online_hooks(); hooks.start_online_worker) {
    static std::atomic<bool> started{false};
    if (!started.exchange(true)) hooks.start_online_worker(app);
  }
}

std::shared_future<void> open_library_db(App& app) {
  auto opened = std::make_shared<std::promise<void>>();
  std::shared_future<void> ready = opened->get_future().share();
  // The sweep walks every music folder and the prune deletes files: neither may hold up the
  // main loop, so the whole opening runs on the task runtime.
  app.tasks().spawn([&app, opened] {
    auto library = open_library_state(app.folders().data, unix_now_seconds());
    if (!library) {
      std::fprintf(stderr, "The local library couldn't open: %s\n", library.error().c_str());
      opened->set_value();
      return;
    }
    app.manage(*library);
    start_library_background(app, *library);
    (*library)->when_scan_ends([opened] { opened->set_value(); });
  });
  return ready;
}

}  // namespace sonvella
