#include "apps/desktop/library/library.h"

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <thread>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/database/damaged_library.h"
#include "apps/desktop/library/database/db.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/edit/undo.h"
#include "apps/desktop/library/library_opening.h"
#include "apps/desktop/library/scan/online_hooks.h"
#include "apps/desktop/library/scan/scan.h"
#include "apps/desktop/library/scan/track_rows.h"
#include "apps/desktop/library/scan/watch.h"
#include "platform/private_folders.h"

namespace sonvella {
namespace {

constexpr std::int64_t kept_copy_lifetime_seconds = 2'592'000;  // 30 days
constexpr std::int64_t believable_clock_step_seconds = 86'400;   // a day

// The time the pruning goes by, noted for the next opening. A clock set weeks ahead would make every
// kept copy look old at once, and nothing in the file tells a clock moved ahead from weeks that
// really passed: so the clock is believed up to a day past the latest time this library has seen
// (its last pruning's time, or its newest kept copy). Weeks that really passed are taken in a day
// per opening: copies are kept longer, never deleted early. The caller holds the library lock.
std::int64_t believable_now(sql::Database& db, std::int64_t now_seconds) {
  std::int64_t believed = now_seconds;
  // max() passes over the NULL of an empty table, and gives NULL (none) when both are empty.
  if (const auto latest = sql::query_integer(db, "SELECT max(seconds) FROM (SELECT seconds FROM clock_seen "
                                                 "UNION ALL SELECT max(created_at) FROM versions)"))
    believed = std::min(now_seconds, *latest + believable_clock_step_seconds);
  if (auto note = db.prepare("INSERT INTO clock_seen (one, seconds) VALUES (1, ?1) "
                             "ON CONFLICT (one) DO UPDATE SET seconds = max(seconds, excluded.seconds)")) {
    note->bind(1, believed);
    (void)note->run();
  }
  return believed;
}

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
  std::vector<std::pair<std::int64_t, std::string>> old_copies;
  {
    auto hold = library.conn.lock();
    const std::int64_t cutoff = believable_now(hold.db(), now_seconds) - kept_copy_lifetime_seconds;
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

namespace {

// Moves a damaged library.db aside and makes a fresh one from what can be known: the rows the
// damaged file still gives, and the music folders of the list kept beside it, so that a scan
// brings the music back.
std::expected<sql::Database, std::string> replace_damaged_library(const std::filesystem::path& data_folder,
                                                                  std::int64_t now_seconds, OpeningNotes* notes) {
  const auto file = data_folder / "library.db";
  auto aside = set_damaged_library_aside(file, now_seconds);
  if (!aside) return std::unexpected("library.db is damaged, and it couldn't be kept aside: " + aside.error());
  std::fprintf(stderr, "library.db is damaged: kept aside as %s\n", aside->c_str());
  if (notes) notes->kept_aside = path_text(aside->filename());
  auto db = open_library_database(file);
  if (!db) return db;
  const auto recovered = recover_library_rows(*db, *aside);
  std::fprintf(stderr, "Rows read back from the damaged library: %lld\n", static_cast<long long>(recovered));
  if (auto insert = db->prepare("INSERT OR IGNORE INTO folders (path, added_at) VALUES (?1, ?2)")) {
    for (const auto& folder : read_music_folder_list(data_folder)) {
      insert->reset();
      insert->bind(1, folder).bind(2, now_seconds);
      (void)insert->run();
    }
  }
  return db;
}

}  // namespace

std::expected<std::shared_ptr<Library>, std::string> open_library_state(const std::filesystem::path& data_folder,
                                                                        std::int64_t now_seconds, OpeningNotes* notes) {
  if (data_folder.empty()) return std::unexpected(std::string("the data folder is unknown"));
  if (auto made = platform::make_folders(data_folder); !made) return std::unexpected(made.error());
  auto db = open_library_database(data_folder / "library.db");
  if (!db && sql::names_damaged_file(db.error())) db = replace_damaged_library(data_folder, now_seconds, notes);
  if (!db) return std::unexpected(db.error());
  auto library = std::make_shared<Library>(std::move(*db));
  keep_music_folder_list(*library);
  sweep_leftover_files(library_folder_paths(*library));
  prune_kept_copies(*library, now_seconds);
  return library;
}

namespace {

// The open library's connection, and whether a read or write of it met damage since the last look.
std::atomic<const sqlite3*> open_library_connection{nullptr};
std::mutex damage_mutex;
std::condition_variable_any damage_noticed;
bool damage_met = false;  // guarded by damage_mutex

void note_damage(const sqlite3* connection) {
  if (!connection || connection != open_library_connection.load()) return;
  {
    std::lock_guard lock(damage_mutex);
    damage_met = true;
  }
  damage_noticed.notify_all();
}

// Makes the open library again as an opening does that finds it damaged: the file kept aside, a
// fresh one made from what can be read of it and the music folders, the page told, and a scan.
// The connection is replaced under the edit lock and the library lock.
void replace_open_damaged_library(App& app, Library& library) {
  OpeningNotes notes;
  {
    std::lock_guard edit(library.edit_lock);
    auto hold = library.conn.lock();
    const auto data_folder = hold->file().parent_path();
    auto fresh = replace_damaged_library(data_folder, unix_now_seconds(), &notes);
    if (!fresh) {
      std::fprintf(stderr, "The local library is damaged and couldn't be made again: %s\n", fresh.error().c_str());
      return;
    }
    hold.db() = std::move(*fresh);
    open_library_connection = hold->native();
    library.changes_at_last_regroup = -1;
    // Every read that met the damage while this waited for the scan's end (the scan's own, the
    // lookup's, the page's) met it in the file just kept aside: the fresh one isn't made again for
    // them. Nothing reads the fresh one before the lock is let go.
    std::lock_guard lock(damage_mutex);
    damage_met = false;
  }
  if (const auto opening = app.state<LibraryOpening>(); opening && notes.kept_aside)
    opening->set_kept_aside(*notes.kept_aside);
  announce_library_opening(app);
  keep_music_folder_list(library);
  emit_library_changed(app);
  start_scan(app);
}

// Waits for damage met by a read or write of the open library, and makes it again: once no scan
// runs, since a scan keeps statements of the connection across its holds of the lock.
void mend_damage_when_met(App& app, const std::shared_ptr<Library>& library, const std::stop_token& stop) {
  for (;;) {
    {
      std::unique_lock lock(damage_mutex);
      if (!damage_noticed.wait(lock, stop, [] { return damage_met; })) return;
      damage_met = false;
    }
    std::mutex mutex;
    std::condition_variable_any never;
    while (library->scanning.load() && !stop.stop_requested()) {
      std::unique_lock lock(mutex);
      never.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
    }
    if (stop.stop_requested()) return;
    replace_open_damaged_library(app, *library);
  }
}

void watch_for_damage(App& app, const std::shared_ptr<Library>& library) {
  open_library_connection = library->conn.lock()->native();
  sql::set_damage_listener(note_damage);
  static std::atomic<bool> started{false};
  if (started.exchange(true)) return;
  if (!app.threads().start([&app, library](std::stop_token stop) { mend_damage_when_met(app, library, stop); }))
    started = false;
}

}  // namespace

void start_library_background(App& app, const std::shared_ptr<Library>& library) {
  watch_for_damage(app, library);
  start_folder_watcher(app, library);
  start_scan(app);
  if (const auto hooks = library_online_hooks(); hooks.start_online_worker) {
    static std::atomic<bool> started{false};
    if (!started.exchange(true)) hooks.start_online_worker(app);
  }
}

namespace {

constexpr auto opening_retry_interval = std::chrono::seconds(2);

// One try: the library registered with its background started, or the failure's text (the page
// is told why, and standard error once per reason). A damaged file kept aside is told either way.
bool try_opening_library(App& app, const std::shared_ptr<LibraryOpening>& opening, std::string& last_failure) {
  OpeningNotes notes;
  auto library = open_library_state(app.folders().data, unix_now_seconds(), &notes);
  if (notes.kept_aside) opening->set_kept_aside(*notes.kept_aside);
  if (!library) {
    if (library.error() != last_failure) {
      std::fprintf(stderr, "The local library couldn't open: %s\n", library.error().c_str());
      last_failure = library.error();
    }
    opening->set_problem(library_opening_problem(library.error(), app.folders().data));
    announce_library_opening(app);
    return false;
  }
  opening->set_problem(std::nullopt);
  app.manage(*library);
  announce_library_opening(app);
  start_library_background(app, *library);
  return true;
}

}  // namespace

std::shared_future<void> open_library_db(App& app) {
  app.manage(std::make_shared<LibraryOpening>());
  const auto opening = app.state<LibraryOpening>();
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> done = ended->get_future().share();
  // The sweep walks every music folder and the prune deletes files: neither may hold up the
  // main loop, so the whole opening runs on the task runtime.
  app.tasks().spawn([&app, opening, ended] {
    const auto opened = [&app, ended] {
      app.state<Library>()->when_scan_ends([ended] { ended->set_value(); });
    };
    std::string last_failure;
    const bool open = try_opening_library(app, opening, last_failure);
    opening->first_try_ended();
    if (open) return opened();
    // What stopped it (another program holding library.db, a full disk, a folder that couldn't be
    // written) may pass at any moment: it is tried again every few seconds until it opens or the
    // program ends, on a thread the end stops.
    const bool started = app.threads().start([&app, opening, ended, last_failure, opened](std::stop_token stop) mutable {
      std::mutex mutex;
      std::condition_variable_any woken;
      for (;;) {
        {
          std::unique_lock lock(mutex);
          woken.wait_for(lock, stop, opening_retry_interval, [] { return false; });
        }
        if (stop.stop_requested()) break;
        if (try_opening_library(app, opening, last_failure)) return opened();
      }
      ended->set_value();
    });
    if (!started) ended->set_value();
  });
  return done;
}

void wait_for_first_library_try(App& app, const std::shared_future<void>& opening) {
  if (const auto state = app.state<LibraryOpening>()) state->first_try().wait();
  if (app.state<Library>()) opening.wait();
}

}  // namespace sonvella
