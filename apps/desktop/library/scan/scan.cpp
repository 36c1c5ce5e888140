#include "apps/desktop/library/scan/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <unordered_map>

#include <fmt/format.h>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/database/db.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/scan/log_copier.h"
#include "apps/desktop/library/scan/online_hooks.h"
#include "apps/desktop/library/scan/regroup.h"
#include "apps/desktop/library/scan/track_rows.h"
#include "apps/desktop/library/tags/folder_cover.h"
#include "common/text.h"
#include "platform/free_memory.h"

namespace sonvella {
namespace {

constexpr auto ticker_period = std::chrono::milliseconds(700);
// Enough full batches for the workers to go on reading while the writer waits for a checkpoint
// (some 100 ms in a large scan), a few MiB of records at most.
constexpr std::size_t max_queued_batches = 8;

// A scan writes every page of a large library; the page cache that serves the listings between
// scans would grow to its whole size meanwhile (32 MiB), on top of the scan's own memory. While a
// scan runs it holds at most this much, which still keeps the pages a batch of rows goes into
// (the id and path indexes of 200,000 tracks); the listings' size comes back afterwards, with
// the pages the scan left for a rescan soon after.
constexpr std::int64_t scan_page_cache_kib = 16 * 1024;

// A setting of the connection changed while a scan runs and put back afterwards. `scan_value`
// gets the setting as it stands and gives the scan's value, or nothing to leave it.
class ScanPragma {
 public:
  using Choice = std::function<std::optional<std::int64_t>(sql::Database&, std::int64_t current)>;

  ScanPragma(Library& library, std::string name, const Choice& scan_value)
      : library_(library), name_(std::move(name)) {
    auto hold = library_.conn.lock();
    const auto current = sql::query_integer(hold.db(), "PRAGMA " + name_);
    if (!current) return;
    const auto wanted = scan_value(hold.db(), *current);
    if (wanted && hold->exec("PRAGMA " + name_ + " = " + std::to_string(*wanted))) previous_ = current;
  }
  ScanPragma(const ScanPragma&) = delete;
  ~ScanPragma() {
    if (!previous_) return;
    auto hold = library_.conn.lock();
    (void)hold->exec("PRAGMA " + name_ + " = " + std::to_string(*previous_));
  }

 private:
  Library& library_;
  std::string name_;
  std::optional<std::int64_t> previous_;
};

// A first scan that goes without the lookup indexes changes only the last pages of the table and
// of the path and folder indexes: a page cache of first_scan_page_cache_kib holds them. A larger
// one only grows, page by page, each new page fresh memory the system must fault in, which cost
// the writer a fifth of its time. Regrouping and building the indexes read the rows in order, as
// they were written: they too go faster through the small cache, reading back from the log.
std::optional<std::int64_t> first_scan_cache_size(sql::Database&, std::int64_t) {
  return -first_scan_page_cache_kib;
}

std::optional<std::int64_t> scan_cache_size(sql::Database& db, std::int64_t setting) {
  const auto page_size = sql::query_integer(db, "PRAGMA page_size");
  if (!page_size) return std::nullopt;
  // A positive setting counts pages, a negative one KiB.
  const std::int64_t kib = setting < 0 ? -setting : setting * *page_size / 1024;
  if (kib <= scan_page_cache_kib) return std::nullopt;
  return -scan_page_cache_kib;
}

// While a scan writes, the log is copied into the database file every 32,000 pages (128 MiB)
// rather than 4,000, beside the writer (log_copier.h): where the id index is there (any scan but a
// first), a batch's rows land all over it, so each commit logs some 200 pages and a large scan
// would copy and sync the log every 16 batches, the same id pages again each time (a first scan,
// without it, logs some 45). The log's file keeps its size meanwhile instead of being cut back to
// the opening's 32 MiB at each restart, so each cycle writes over the pages of the last one rather
// than the file system giving it new ones. Both go back once the scan's passes are over, and one
// copy then takes the rest.
constexpr std::int64_t scan_log_size_limit = std::int64_t{160} << 20;  // the pages, their headers and a commit more

std::optional<std::int64_t> scan_log_size(sql::Database&, std::int64_t limit) {
  if (limit < 0 || limit >= scan_log_size_limit) return std::nullopt;  // negative: no limit
  return scan_log_size_limit;
}

// What a stored row says about a listed file.
enum class Stored : std::uint8_t { no_row, same, differs };

// Whether the row no longer describes the file, so that it must be read again.
bool row_differs(const AudioFile& file, std::int64_t size, std::int64_t mtime, bool placeholder,
                 bool extra_tags_missing) {
  return size != static_cast<std::int64_t>(file.size) || mtime != file.mtime || placeholder != file.placeholder ||
         extra_tags_missing;
}

// Sends progress every ticker period until stopped; stopping wakes it at once.
class ProgressTicker {
 public:
  ProgressTicker(App& app, std::shared_ptr<Library> library)
      : thread_([this, &app, library] {
          std::unique_lock lock(mutex_);
          while (!wake_.wait_for(lock, ticker_period, [this] { return stopped_; })) {
            lock.unlock();
            emit_scan_progress(app, *library);
            lock.lock();
          }
        }) {}
  ~ProgressTicker() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::thread thread_;
};

// The listing held against the folder's stored rows: the files to read (new or changed, in listing
// order) and the stored paths that no listed file has. The rows are compared as they are read,
// so that no row of a large folder is kept in memory: only the paths of rows whose files are gone.
struct FolderComparison {
  std::vector<AudioFile*> changed_files;
  std::vector<std::string> not_listed;
  bool changed_files_have_rows = false;  // some of them
};

// The second the folder's last complete scan began reading, kept in library.db: a file read before
// its last-modified second had ended may since have been written again within that second at the
// same size, which its row can't tell (changes are found by size and whole seconds), even after a
// restart. So every row whose file was modified in or after that second is read again, the rule
// version control systems keep for the same race. None when no scan of the folder has kept one.
// The caller holds the library lock.
std::expected<std::optional<std::int64_t>, std::string> folder_read_since(sql::Database& db, const std::string& folder) {
  auto query = db.prepare("SELECT began FROM folder_scans WHERE folder = ?1");
  if (!query) return std::unexpected(query.error());
  query->bind(1, folder);
  const auto row = query->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || !query->is_integer(0)) return std::nullopt;
  return query->integer(0);
}

std::expected<void, std::string> keep_read_since(Library& library, const std::string& folder, std::int64_t began) {
  auto hold = library.conn.lock();
  auto keep = hold->prepare("INSERT OR REPLACE INTO folder_scans (folder, began) VALUES (?1, ?2)");
  if (!keep) return std::unexpected(keep.error());
  keep->bind(1, folder).bind(2, began);
  return keep->run();
}

// `read_since`: the folder's stored second (folder_read_since).
std::expected<FolderComparison, std::string> compare_with_stored_rows(Library& library, const std::string& folder,
                                                                      std::vector<AudioFile>& files,
                                                                      std::optional<std::int64_t> read_since) {
  // Listed files by the text their rows store as `path` (the same bytes, unless not valid UTF-8).
  std::deque<std::string> converted;
  std::unordered_map<std::string_view, std::size_t> listed;
  listed.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].path;
    listed.emplace(is_valid_utf8(path) ? std::string_view(path) : converted.emplace_back(stored_path_text(path)), i);
  }
  std::vector<Stored> stored(files.size(), Stored::no_row);
  FolderComparison comparison;
  {
    // Past every time: no row is read again for its time alone.
    const std::int64_t read_again_from = read_since.value_or(std::numeric_limits<std::int64_t>::max());
    auto hold = library.conn.lock();
    auto query =
        hold->prepare("SELECT path, size, mtime, placeholder, extra_tags IS NULL FROM tracks WHERE folder = ?1");
    if (!query) return std::unexpected(query.error());
    query->bind(1, folder);
    for (;;) {
      auto row = query->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      const auto found = listed.find(query->text_view(0));
      if (found == listed.end()) {
        comparison.not_listed.emplace_back(query->text_view(0));
        continue;
      }
      const std::int64_t mtime = query->integer(2);
      const bool differs = row_differs(files[found->second], query->integer(1), mtime, query->integer(3) != 0,
                                       query->integer(4) != 0) ||
                           mtime >= read_again_from;
      stored[found->second] = differs ? Stored::differs : Stored::same;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (stored[i] != Stored::same) comparison.changed_files.push_back(&files[i]);
    if (stored[i] == Stored::differs) comparison.changed_files_have_rows = true;
  }
  return comparison;
}

std::expected<void, std::string> mark_folder_missing(Library& library, const std::string& folder) {
  auto hold = library.conn.lock();
  auto update = hold->prepare("UPDATE tracks SET missing = 1 WHERE folder = ?1");
  if (!update) return std::unexpected(update.error());
  update->bind(1, folder);
  return update->run();
}

// Vanished files lose their rows and the folder's rows are present again, in one transaction;
// rows below a folder that couldn't be listed are kept and marked missing instead.
std::expected<void, std::string> settle_folder_rows(Library& library, const std::string& folder,
                                                    const std::vector<std::string>& vanished,
                                                    const std::vector<std::string>& unreachable) {
  auto hold = library.conn.lock();
  sql::Transaction transaction(hold.db());
  if (!transaction.begun()) return std::unexpected(transaction.begun().error());
  auto remove = hold->prepare("DELETE FROM tracks WHERE path = ?1");
  if (!remove) return std::unexpected(remove.error());
  for (const auto& path : vanished) {
    remove->reset();
    remove->bind(1, path);
    if (auto done = remove->run(); !done) return done;
  }
  // Only rows that were missing are written, so a rescan of an unchanged folder writes nothing.
  auto present = hold->prepare("UPDATE tracks SET missing = 0 WHERE folder = ?1 AND missing != 0");
  if (!present) return std::unexpected(present.error());
  present->bind(1, folder);
  if (auto done = present->run(); !done) return done;
  auto missing = hold->prepare("UPDATE tracks SET missing = 1 WHERE path = ?1");
  if (!missing) return std::unexpected(missing.error());
  for (const auto& path : unreachable) {
    missing->reset();
    missing->bind(1, path);
    if (auto done = missing->run(); !done) return done;
  }
  return transaction.commit();
}

// A first scan of an empty table notes the rows it inserts. Regrouping them from those notes is
// the same as from the table only while the table holds those rows and no other: its change count,
// which every row inserted, updated or deleted moves by one, whatever the connection, tells (the
// rows the notes settled while the scan went on moved it too).
struct FirstScanNotes {
  InsertedGroups inserted;
  std::int64_t change_count_before;
};

constexpr const char* tracks_change_count = "SELECT count FROM change_counts WHERE name = 'tracks'";

// False where the notes don't tell the whole table: the caller then regroups from the table.
bool regrouped_from_notes(sql::Database& db, FirstScanNotes& notes) {
  const auto count = sql::query_integer(db, tracks_change_count);
  const auto noted_changes = static_cast<std::int64_t>(notes.inserted.rows() + notes.inserted.rows_settled());
  if (!count || *count - notes.change_count_before != noted_changes) return false;
  return notes.inserted.settle(db).has_value();
}

// A first scan of a large collection takes a while: rather than leave the album list empty until
// its end, it lists what it has read so far once first_scan_albums_every has passed since it began
// or last listed and the rows in have doubled since, first_scan_albums_rows at least (a small scan
// lists only at its end, as before). The undated rows read so far get their group's ids (a few
// writes by path, whose index a first scan keeps) and the page is told to ask again. The page then
// reads the whole list under the lock, without the album index: the doubling keeps what those
// reads hold the writer up to less than one read of the whole list.
// A group's smallest year may still change, and with it the id of its undated rows: the end's
// regrouping writes them again, as it would have written them anyway.
class FirstScanAlbums {
 public:
  FirstScanAlbums(App& app, Library& library, InsertedGroups& inserted)
      : app_(app), library_(library), inserted_(inserted) {}

  void after_batch() {
    const auto now = std::chrono::steady_clock::now();
    const std::uint64_t more = std::max(library_.first_scan_albums_rows, rows_listed_);
    if (inserted_.rows() - rows_listed_ < more || now - last_ < library_.first_scan_albums_every) return;
    last_ = now;
    rows_listed_ = inserted_.rows();
    {
      auto hold = library_.conn.lock();
      // Not listed now, the rows are by the next batch or the end: nothing more to do on a failure.
      if (!inserted_.settle(hold.db())) return;
    }
    emit_library_changed(app_);
  }

 private:
  App& app_;
  Library& library_;
  InsertedGroups& inserted_;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::uint64_t rows_listed_ = 0;
};

unsigned worker_count(const Library& library) {
  const unsigned processors = std::thread::hardware_concurrency();
  const unsigned available = processors == 0 ? 2 : processors;
  return std::max(1u, std::min(available, library.max_scan_workers));
}

// The batches of one folder's workers: the one being filled (never more than a batch's worth),
// the full ones waiting for the writer and the written ones waiting to be freed. Workers only
// append; the scan thread writes, so no reader ever stops reading for a commit. A written batch is
// freed by the next worker that appends, not by the writer: its records' texts were made on the
// workers' threads, and giving them back took the writer a tenth of a large scan.
struct PendingBatches {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ScannedTrack> filling;
  std::deque<std::vector<ScannedTrack>> full;
  std::vector<std::vector<ScannedTrack>> written;
  unsigned workers_running = 0;
};

// The next file for a worker to read, and whether a cover lies beside it; nothing once all are
// taken. Called on several threads at once.
struct FileToRead {
  AudioFile* file;
  bool cover_beside;
};
using TakeFile = std::function<std::optional<FileToRead>()>;

// A listed file's path is let go once its record holds it: a large folder's listing then gives its
// memory back to the scan as the rows go in.
void release_path(AudioFile& file) { std::string().swap(file.path); }

void scan_worker(Library& library, const std::filesystem::path& folder, const TakeFile& take, PendingBatches& pending) {
  while (const auto next = take()) {
    AudioFile& file = *next->file;
    try {
      ScannedTrack track = scanned_track(read_track_file(folder, file, next->cover_beside));
      std::vector<ScannedTrack> written;  // freed once the lock is let go
      std::unique_lock lock(pending.mutex);
      // Readers that outrun the writer wait, so records never pile up in memory.
      pending.changed.wait(lock, [&] { return pending.full.size() < max_queued_batches; });
      pending.filling.push_back(std::move(track));
      if (pending.filling.size() >= scan_batch_size) {
        pending.full.push_back(std::move(pending.filling));
        pending.filling.clear();
        pending.changed.notify_all();
      }
      if (!pending.written.empty()) {
        written = std::move(pending.written.back());
        pending.written.pop_back();
      }
      lock.unlock();
    } catch (const std::exception& error) {
      // One bad file never stops the scan.
      std::fprintf(stderr, "Scanning %s: %s\n", printable_text(file.path).c_str(), printable_text(error.what()).c_str());
    }
    release_path(file);
    library.done.fetch_add(1);
  }
  std::lock_guard lock(pending.mutex);
  --pending.workers_running;
  pending.changed.notify_all();
}

// Runs the workers over the files `take` gives and writes their batches as they fill, the rest last.
// The first write failure's text, if any.
std::optional<std::string> read_and_write(Library& library, const std::string& folder, const TakeFile& take,
                                          bool files_have_rows, InsertedGroups* inserted) {
  const std::filesystem::path folder_path(folder);
  BatchWriter writer(library, !files_have_rows, inserted);
  PendingBatches pending;
  const unsigned count = worker_count(library);
  pending.workers_running = count;
  std::vector<std::jthread> workers;
  try {
    for (unsigned i = 0; i < count; ++i)
      workers.emplace_back([&] { scan_worker(library, folder_path, take, pending); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the writer waits only for those that run.
    std::lock_guard lock(pending.mutex);
    pending.workers_running = static_cast<unsigned>(workers.size());
  }
  if (workers.empty()) {
    // Not one thread: read here, writing each batch as it fills.
    while (const auto next = take()) {
      AudioFile& file = *next->file;
      try {
        pending.filling.push_back(scanned_track(read_track_file(folder_path, file, next->cover_beside)));
      } catch (const std::exception& error) {
        std::fprintf(stderr, "Scanning %s: %s\n", printable_text(file.path).c_str(), printable_text(error.what()).c_str());
      }
      release_path(file);
      library.done.fetch_add(1);
      if (pending.filling.size() >= scan_batch_size) writer.write(std::exchange(pending.filling, {}));
    }
  }
  for (;;) {
    std::vector<ScannedTrack> batch;
    {
      std::unique_lock lock(pending.mutex);
      pending.changed.wait(lock, [&] { return !pending.full.empty() || pending.workers_running == 0; });
      if (pending.full.empty()) break;
      batch = std::move(pending.full.front());
      pending.full.pop_front();
    }
    pending.changed.notify_all();
    writer.write(batch);
    std::lock_guard lock(pending.mutex);
    pending.written.push_back(std::move(batch));
  }
  workers.clear();
  if (!pending.filling.empty()) writer.write(pending.filling);
  return writer.failure();
}

}  // namespace

std::filesystem::path tidy_folder_path(const std::filesystem::path& folder) {
  std::string text = folder.native();
  std::string tidy;
  for (const char c : text)
    if (c != '/' || tidy.empty() || tidy.back() != '/') tidy += c;
  while (tidy.size() > 1 && tidy.back() == '/') tidy.pop_back();
  return tidy;
}

bool is_audio_file(const std::filesystem::path& path) {
  const auto name = path.filename();
  if (name.empty() || name == "..") return false;
  const std::string extension = file_extension_lower(name.native());
  static constexpr std::array<std::string_view, 8> accepted = {"flac", "mp3", "m4a", "ogg",
                                                               "opus", "wav", "aif", "aiff"};
  for (const auto ok : accepted)
    if (extension == ok) return true;
  return false;
}

namespace {

// Lists one directory: its audio files and cover into `listing`, its subfolders onto `folders`.
void list_directory(const std::filesystem::path& current, AudioListing& listing,
                    std::vector<std::filesystem::path>& folders) {
  const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(current.c_str()), &::closedir);
  if (!directory) {
    listing.incomplete_folders.push_back(path_text(current));
    return;
  }
  const int fd = ::dirfd(directory.get());
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (!entry) {
      if (errno != 0) listing.incomplete_folders.push_back(path_text(current));
      break;
    }
    const std::string_view name(entry->d_name);
    if (name.starts_with('.')) continue;  // also "." and ".."
    if (is_cover_file_name(name)) listing.cover_folders.insert(current.native());
    unsigned char type = entry->d_type;
    struct stat info {};
    bool have_info = false;
    if (type == DT_UNKNOWN) {
      if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      have_info = true;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      folders.push_back(current / name);
      continue;
    }
    // Links are not followed; a named pipe, socket or device is no song, whatever its name (opening
    // a pipe to read its tags would wait for a writer).
    if (type != DT_REG || !is_audio_file(name)) continue;
    if (!have_info && ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    std::string path = current.native();
    if (!path.ends_with('/')) path += '/';
    path += name;
    listing.files.push_back({std::move(path), static_cast<std::uint64_t>(info.st_size),
                             info.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(info.st_mtim.tv_sec), false});
  }
}

// A listed file handed to the workers while the listing goes on.
struct StreamedFile {
  AudioFile file;
  bool cover_beside;
};

// The folders still to list and what was found, shared by the threads of one listing: each takes
// the folder pushed last and hands in what it found there, and the walk is over once no folder
// is left and no thread is listing one (which could add more). One list of files for all the
// threads: lists of their own, joined at the end, would hold a large folder's listing twice.
class SharedWalk {
 public:
  SharedWalk(std::filesystem::path root, AudioListing& listing) : listing_(listing) {
    folders_.push_back(std::move(root));
  }
  // Files go to `stream` as their folders are listed, rather than to the listing, each with
  // whether a cover lies beside it (known by then: a folder's own cover files are listed with it,
  // and a disc folder is found by listing its parent). `listed_count` counts them.
  SharedWalk(std::filesystem::path root, AudioListing& listing, std::deque<StreamedFile>& stream,
             std::atomic<std::uint64_t>& listed_count)
      : SharedWalk(std::move(root), listing) {
    stream_ = &stream;
    listed_count_ = &listed_count;
  }

  // The next streamed file, waiting while folders are still being listed; nothing once all
  // files are taken and the walk is over. Its place in the stream stays while files are added.
  StreamedFile* take_file() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return taken_ < stream_->size() || walk_over(); });
    return taken_ < stream_->size() ? &(*stream_)[taken_++] : nullptr;
  }

  std::optional<std::filesystem::path> take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !folders_.empty() || listing_count_ == 0; });
    if (walk_over()) return std::nullopt;
    ++listing_count_;
    std::filesystem::path folder = std::move(folders_.back());
    folders_.pop_back();
    return folder;
  }

  // Takes what one folder held; `found` and `listed` are left empty for the next.
  void done(std::vector<std::filesystem::path>& found, AudioListing& listed) {
    {
      std::lock_guard lock(mutex_);
      --listing_count_;
      try {
        for (auto& folder : found) folders_.push_back(std::move(folder));
        listing_.cover_folders.merge(listed.cover_folders);
        if (!stream_) {
          for (auto& file : listed.files) listing_.files.push_back(std::move(file));
        } else if (!listed.files.empty()) {
          // The files of one listed folder share it, and so whether a cover lies beside them.
          const bool cover = listing_.cover_beside(listed.files.front().path);
          for (auto& file : listed.files) stream_->push_back({std::move(file), cover});
          *listed_count_ += listed.files.size();
        }
        for (auto& incomplete : listed.incomplete_folders) listing_.incomplete_folders.push_back(std::move(incomplete));
      } catch (const std::exception&) {
        // Out of memory: the walk still ends, with less found.
      }
    }
    found.clear();
    listed.files.clear();
    listed.incomplete_folders.clear();
    listed.cover_folders.clear();
    changed_.notify_all();
  }

 private:
  bool walk_over() const { return folders_.empty() && listing_count_ == 0; }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::filesystem::path> folders_;
  unsigned listing_count_ = 0;
  AudioListing& listing_;
  std::deque<StreamedFile>* stream_ = nullptr;
  std::atomic<std::uint64_t>* listed_count_ = nullptr;
  std::size_t taken_ = 0;
};

// A folder's files in the order of their paths, and its subfolders so that the walk takes them in
// that order too (it takes the one pushed last): rows then go into the path and folder indexes
// one after another, each commit touching a few of their pages, rather than all over them.
void sort_for_the_walk(std::vector<AudioFile>& files, std::vector<std::filesystem::path>& folders) {
  std::sort(files.begin(), files.end(), [](const AudioFile& a, const AudioFile& b) { return a.path < b.path; });
  std::sort(folders.begin(), folders.end(), [](const std::filesystem::path& a, const std::filesystem::path& b) {
    return a.native() > b.native();
  });
}

void list_from(SharedWalk& walk) {
  std::vector<std::filesystem::path> found;
  AudioListing listed;
  while (auto folder = walk.take()) {
    try {
      list_directory(*folder, listed, found);
      sort_for_the_walk(listed.files, found);
    } catch (const std::exception&) {
      // Out of memory, say: the folder counts as not listed (its rows are kept), and the other
      // threads still see its end rather than wait for it.
      found.clear();
      listed.files.clear();
      try {
        listed.incomplete_folders.push_back(path_text(*folder));
      } catch (const std::exception&) {
      }
    }
    walk.done(found, listed);
  }
}

// A listing waits on the system for each folder, so several folders are listed at once: up to
// `count` threads start listing (fewer if the system gives fewer; the walk is the same).
std::vector<std::jthread> start_listing_threads(SharedWalk& walk, unsigned count) {
  std::vector<std::jthread> threads;
  for (unsigned i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&walk] { list_from(walk); });
    } catch (const std::system_error&) {
      break;
    }
  }
  return threads;
}

}  // namespace

AudioListing list_audio_files_checked(const std::filesystem::path& folder, unsigned threads) {
  expect_library_lock_free();
  AudioListing listing;
  // Files get one path text however the folder was written ("/music//" or "/music"), so that
  // their ids stay the same.
  SharedWalk walk(tidy_folder_path(folder), listing);
  {
    const auto helpers = start_listing_threads(walk, threads > 0 ? threads - 1 : 0);
    list_from(walk);
  }
  return listing;
}

namespace {

// A folder with no stored row: every file is new, so the workers read files as the listing finds
// them instead of waiting for the whole listing (no file is ever compared with a row). One thread
// lists: it stays ahead of the workers, who read far fewer files a second than it lists, and more
// listing threads beside the workers would each hold the memory of the paths they made in an arena
// of their own (a 200,000-file scan peaked 30 MiB higher with six).
std::optional<std::string> list_read_and_write_new(Library& library, const std::string& folder,
                                                   InsertedGroups* inserted, const std::stop_token& stop) {
  AudioListing listing;
  std::deque<StreamedFile> stream;
  SharedWalk walk(tidy_folder_path(folder), listing, stream, library.total);
  const TakeFile take = [&walk, &stop]() -> std::optional<FileToRead> {
    if (stop.stop_requested()) return std::nullopt;
    StreamedFile* next = walk.take_file();
    if (!next) return std::nullopt;
    return FileToRead{&next->file, next->cover_beside};
  };
  const auto lister = start_listing_threads(walk, 1);
  if (lister.empty()) list_from(walk);  // not one thread: the whole listing first
  return read_and_write(library, folder, take, false, inserted);
}

// Whether the folder has rows, and its stored second (folder_read_since).
struct FolderRows {
  bool any = false;
  std::optional<std::int64_t> read_since;
};

std::expected<FolderRows, std::string> folder_rows(Library& library, const std::string& folder) {
  auto hold = library.conn.lock();
  auto since = folder_read_since(hold.db(), folder);
  if (!since) return std::unexpected(since.error());
  auto query = hold->prepare("SELECT 1 FROM tracks WHERE folder = ?1 LIMIT 1");
  if (!query) return std::unexpected(query.error());
  query->bind(1, folder);
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  return FolderRows{*row, *since};
}

}  // namespace

bool AudioListing::cover_beside(const std::string& file) const {
  const auto folder = std::filesystem::path(file).parent_path();
  if (cover_folders.contains(folder.native())) return true;
  return is_disc_folder_name(path_text(folder.filename())) && cover_folders.contains(folder.parent_path().native());
}

std::vector<AudioFile> list_audio_files(const std::filesystem::path& folder) {
  return list_audio_files_checked(folder).files;
}

nlohmann::ordered_json scan_progress(Library& library) {
  nlohmann::ordered_json progress;
  const bool scanning = library.scanning.load();
  progress["scanning"] = scanning;
  progress["done"] = library.done.load();
  progress["total"] = library.total.load();
  if (!scanning)
    if (auto failure = library.scan_failure.text()) progress["error"] = std::move(*failure);
  return progress;
}

void emit_scan_progress(App& app, Library& library) { app.emit("library", scan_progress(library)); }

std::string scan_failure_sentence(std::string_view database_error) {
  if (sql::names_full_disk(database_error))
    return "The disk that holds your library is full, so some songs found in your folders aren't listed. Free "
           "some space; Sonvella looks again by itself.";
  if (sql::names_held_file(database_error))
    return "Another program is using your library file, library.db, so what the scan found couldn't be saved. "
           "Sonvella looks again by itself once that program lets it go.";
  return fmt::format("Some songs found in your folders aren't listed: the library couldn't be saved ({}). "
                     "Sonvella looks again by itself.",
                     database_error);
}

std::string log_copy_failure_sentence(std::string_view database_error) {
  if (sql::names_full_disk(database_error))
    return "The disk that holds your library is full, so Sonvella can't save changes to your library. Your songs "
           "stay listed; free some space and Sonvella saves them by itself.";
  if (sql::names_held_file(database_error))
    return "Another program is using your library file, library.db, so Sonvella can't save changes to it. Sonvella "
           "saves them by itself once that program lets it go.";
  return fmt::format("Sonvella can't save changes to your library ({}). It tries again by itself.", database_error);
}

void emit_library_changed(App& app) { app.emit("library-changed", nullptr); }

ScannedTrack scanned_track(TrackRecord record) {
  TrackRowValues values = track_row_values(record);
  return {std::move(record), std::move(values)};
}

BatchWriter::~BatchWriter() {
  if (!writer_) return;
  auto hold = library_.conn.lock();
  writer_.reset();
}

void BatchWriter::write(const std::vector<ScannedTrack>& batch) {
  std::vector<TrackRowToWrite> rows;
  rows.reserve(batch.size());
  for (const auto& track : batch) rows.push_back({&track.record, &track.values});
  // Ids are hashes, so in listing order each row lands on another page of the id index, while in
  // id order neighbouring rows share pages. A first scan, which goes without that index, writes
  // them as the workers handed them, about the listing's order: each goes in beside the last in
  // the path index, which cost a row a seventh less, and an album's rows lie together.
  if (!inserted_)
    std::sort(rows.begin(), rows.end(),
              [](const TrackRowToWrite& a, const TrackRowToWrite& b) { return a.values->id < b.values->id; });
  if (new_rows_) {
    if (const auto inserted = insert_new(rows)) {
      // Noted once the lock is let go: only this writer notes.
      if (*inserted && inserted_) {
        for (const auto& row : rows)
          inserted_->note(row.record->path, row.values->folded_album_artist, row.values->folded_album,
                          row.record->year);
        if (inserted_->after_batch) inserted_->after_batch();
      }
      return;
    }
    // A row came meanwhile, and the transaction is gone with what it wrote: the rows go in again.
  }
  auto hold = library_.conn.lock();
  if (!writer_) writer_.emplace(hold.db());
  sql::Transaction transaction(hold.db());
  if (!transaction.begun()) return note_failure(transaction.begun());
  note_failure(writer_->write_all(rows));
  note_failure(transaction.commit());
}

std::optional<bool> BatchWriter::insert_new(std::span<const TrackRowToWrite> rows) {
  auto hold = library_.conn.lock();
  if (!writer_) writer_.emplace(hold.db());
  sql::Transaction transaction(hold.db());
  if (!transaction.begun()) {
    note_failure(transaction.begun());
    return false;
  }
  if (!writer_->insert_new(rows)) return std::nullopt;
  const auto committed = transaction.commit();
  note_failure(committed);
  return committed.has_value();
}

void BatchWriter::note_failure(const sql::Status& status) {
  if (!status && !failure_) failure_ = status.error();
}

void commit_scanned_tracks(Library& library, std::vector<TrackRecord> batch) {
  // Ids and stored texts are made before the lock is taken, so it is held for SQLite alone.
  std::vector<ScannedTrack> tracks;
  tracks.reserve(batch.size());
  for (auto& record : batch) tracks.push_back(scanned_track(std::move(record)));
  BatchWriter(library).write(tracks);
}

std::expected<void, std::string> scan_folder(Library& library, const std::string& folder, InsertedGroups* inserted,
                                             std::stop_token stop) {
  const std::filesystem::path folder_path(folder);
  std::error_code error;
  if (!std::filesystem::is_directory(folder_path, error)) return mark_folder_missing(library, folder);

  // Every file is read in or after this second. It is kept before the first row goes in (a row
  // read too early then stays covered should the scan be cut short, by a stop or a kill) and once
  // the folder is done.
  const std::int64_t began = unix_now_seconds();
  const auto rows = folder_rows(library, folder);
  if (!rows) return std::unexpected(rows.error());
  if (!rows->any) {
    // With no row stored, none is gone, none was missing and none lies below an unlisted folder:
    // the folder is done once its files' rows are in.
    if (rows->read_since != began)
      if (auto kept = keep_read_since(library, folder, began); !kept) return kept;
    if (auto failed = list_read_and_write_new(library, folder, inserted, stop)) return std::unexpected(*failed);
    return {};
  }
  AudioListing listing = list_audio_files_checked(folder_path, worker_count(library));
  // Only this scan writes the folder's second, so the one read with its rows still stands.
  auto comparison = compare_with_stored_rows(library, folder, listing.files, rows->read_since);
  if (!comparison) return std::unexpected(comparison.error());
  library.total.fetch_add(comparison->changed_files.size());

  std::optional<std::string> write_failure;
  const bool reads = !comparison->changed_files.empty();
  if (reads) {
    // Rows kept from a later second would no longer cover those read from now on.
    if (!rows->read_since || *rows->read_since > began)
      if (auto kept = keep_read_since(library, folder, began); !kept) return kept;
    std::atomic<std::size_t> next{0};
    const auto& files = comparison->changed_files;
    const TakeFile take = [&]() -> std::optional<FileToRead> {
      if (stop.stop_requested()) return std::nullopt;
      const std::size_t index = next.fetch_add(1);
      if (index >= files.size()) return std::nullopt;
      return FileToRead{files[index], listing.cover_beside(files[index]->path)};
    };
    write_failure = read_and_write(library, folder, take, comparison->changed_files_have_rows, inserted);
  }
  // Rows of files not read yet are not settled on a listing the pass didn't finish with.
  if (stop.stop_requested()) return {};

  std::vector<std::string> vanished, unreachable;
  for (auto& path : comparison->not_listed) {
    bool below_unlisted = false;
    for (const auto& incomplete : listing.incomplete_folders)
      below_unlisted = below_unlisted || lies_below(path, incomplete);
    (below_unlisted ? unreachable : vanished).push_back(std::move(path));
  }
  if (auto settled = settle_folder_rows(library, folder, vanished, unreachable); !settled) return settled;
  // Rows that didn't go in still differ from their files; those read again for their time alone
  // may not have been written anew, so the earlier second stays.
  if (write_failure) return std::unexpected(std::move(*write_failure));
  // Every row read is in: from now on only those read in or after this second may be stale.
  if (reads && rows->read_since != began) return keep_read_since(library, folder, began);
  return {};
}

namespace {
// Leaves a pass that the program's end cut short.
struct ScanStopped {};
}  // namespace

bool finish_or_take_back_scan(Library& library) {
  library.scanning = false;
  if (!library.rescan_pending.load() || library.scanning.exchange(true)) return false;
  library.rescan_pending = false;
  return true;
}

void scan_library(App& app, std::shared_ptr<Library> library, std::stop_token stop) {
  std::optional<LogCopier> log_copier;  // set once the first pass has begun
  {
    // Without a ticker thread the scan still runs; the page then sees only its start and end.
    std::optional<ProgressTicker> ticker;
    try {
      ticker.emplace(app, library);
    } catch (const std::system_error&) {
    }
    std::optional<ScanPragma> page_cache, log_size;  // set once the first pass has begun
    std::optional<ScanPragma> first_scan_cache;  // while the lookup indexes are dropped
    // A first scan of an empty library builds the lookup indexes once its rows are in, and
    // regroups them from what it noted as it wrote them.
    bool first_pass = true, indexes_deferred = false;
    std::optional<FirstScanNotes> notes;
    // The database's text for the pass's first write that failed.
    std::optional<std::string> pass_failure;
    for (;;) {
      do {
        library->passes.fetch_add(1);
        library->done = 0;
        library->total = 0;
        emit_scan_progress(app, *library);
        if (!page_cache) {
          page_cache.emplace(*library, "cache_size", scan_cache_size);
          log_copier.emplace(*library, scan_checkpoint_pages);
          log_size.emplace(*library, "journal_size_limit", scan_log_size);
        }
        if (std::exchange(first_pass, false)) {
          {
            auto hold = library->conn.lock();
            // Counted before the table is found empty: a row written in between shows in the count.
            const auto count_before = sql::query_integer(hold.db(), tracks_change_count);
            indexes_deferred = defer_track_lookup_indexes(hold.db()).value_or(false);
            if (indexes_deferred && count_before) {
              notes.emplace(FirstScanNotes{{}, *count_before});
              notes->inserted.after_batch = [albums = std::make_shared<FirstScanAlbums>(app, *library, notes->inserted)] {
                albums->after_batch();
              };
            }
            // Those an earlier scan couldn't build (its disk full) are built now; nothing when they're there.
            if (!indexes_deferred) (void)build_track_lookup_indexes(hold.db());
          }
          if (indexes_deferred) first_scan_cache.emplace(*library, "cache_size", first_scan_cache_size);
        } else {
          notes.reset();
        }
        const auto build_deferred_indexes = [&](sql::Database& db) {
          if (!indexes_deferred) return;
          indexes_deferred = false;
          if (auto built = build_track_lookup_indexes(db); !built) {
            std::fprintf(stderr, "Scanning: %s\n", built.error().c_str());
            if (!pass_failure) pass_failure = built.error();
          }
        };
        pass_failure.reset();
        try {
          for (const auto& folder : library_folder_paths(*library)) {
            if (stop.stop_requested()) break;
            if (auto scanned = scan_folder(*library, folder, notes ? &notes->inserted : nullptr, stop); !scanned) {
              std::fprintf(stderr, "Scanning %s: %s\n", printable_text(folder).c_str(),
                           printable_text(scanned.error()).c_str());
              if (!pass_failure) pass_failure = scanned.error();
            }
          }
          // The program ends: what was read is in, and the next start's scan goes on from there.
          if (stop.stop_requested()) throw ScanStopped{};
          {
            auto hold = library->conn.lock();
            if (hold->total_changes() != library->changes_at_last_regroup) {
              bool regrouped = notes && regrouped_from_notes(hold.db(), *notes);
              if (!regrouped) {
                const auto again = regroup_tracks(hold.db());
                regrouped = again.has_value();
                if (!again && !pass_failure) pass_failure = again.error();
              }
              // Albums that couldn't be written are regrouped by the next scan.
              if (regrouped) library->changes_at_last_regroup = hold->total_changes();
            }
            notes.reset();
            // After regrouping, which then changes no index entry, and before anything looks up.
            build_deferred_indexes(hold.db());
          }
          first_scan_cache.reset();
          if (const auto hooks = library_online_hooks(); hooks.after_scan_pass) hooks.after_scan_pass(app, *library);
        } catch (const ScanStopped&) {
        } catch (const std::exception& error) {
          std::fprintf(stderr, "Scanning: %s\n", printable_text(error.what()).c_str());
        }
        if (indexes_deferred) build_deferred_indexes(library->conn.lock().db());
        first_scan_cache.reset();
      } while (!stop.stop_requested() && library->rescan_pending.exchange(false));
      if (stop.stop_requested()) {
        library->scanning = false;
        break;
      }
      // Told with the scan's end, and kept for the page until a scan ends with every write in.
      library->scan_failure.scan_ended(pass_failure ? std::optional(scan_failure_sentence(*pass_failure)) : std::nullopt);
      if (!finish_or_take_back_scan(*library)) break;
    }
    log_size.reset();
  }
  emit_scan_progress(app, *library);
  emit_library_changed(app);
  // A copy under way when the last pass ended goes on while the page is told.
  log_copier.reset();
  // No commit of the scan is left to cross the usual threshold, so the log is copied here, not by
  // whichever write comes next; after the page is told, since the listings it asks for then read
  // beside the copy rather than wait for it (a tenth of a first scan's time).
  // It fails on a full disk, with the log kept whole: that is said like a failed scan's writes,
  // and the scan run again after the same wait copies it.
  if (auto copied = copy_log_into_database(*library); !copied && !stop.stop_requested()) {
    std::fprintf(stderr, "Scanning: the library's log couldn't be copied into library.db: %s\n", copied.error().c_str());
    library->scan_failure.log_not_copied(log_copy_failure_sentence(copied.error()));
    emit_scan_progress(app, *library);
  }
  // The listing, the stored rows and the records of a large library were freed piece by piece on
  // several threads: the heap gives them back rather than holding them until the next scan. (The
  // page cache is kept: a rescan soon after, as the watcher asks for, reads the same pages.)
  platform::release_free_memory();
  library->scan_ended();
}

}  // namespace sonvella
