// The folder scanner: brings `tracks` in line with the audio files of the music folders, reading
// only new or changed files on up to six workers and writing rows 200 to a transaction; reports
// progress ("library") and the end of a scan ("library-changed"; a large first scan sends it on the
// way too, each time it has listed the albums read so far).
#pragma once
#include <stop_token>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <string>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/scan/track_rows.h"
#include "apps/desktop/library/tags/track_file.h"

namespace sonvella {

class App;
class InsertedGroups;
struct Library;

inline constexpr std::size_t scan_batch_size = 200;
// The page cache of a first scan while its rows go in without the lookup indexes, until they are
// built (SQLite's own default size).
inline constexpr std::int64_t first_scan_page_cache_kib = 2 * 1024;

// The pages the log holds before it is copied into the database file while a scan writes (scan.cpp
// says why).
inline constexpr int scan_checkpoint_pages = 32000;

// What a listing found, and the folders (as path texts) that couldn't be listed, or whose
// listing stopped early: rows below those are kept, marked missing, rather than deleted.
struct AudioListing {
  std::vector<AudioFile> files;
  std::vector<std::string> incomplete_folders;
  std::unordered_set<std::string> cover_folders;  // folders (native paths) holding a cover file

  // Whether a cover file lies beside the file as find_folder_cover would find it, from the
  // listing instead of a listing per file.
  bool cover_beside(const std::string& file) const;
};

// Walks the folder depth-first without recursion: names beginning with "." are skipped with
// everything below them, links below the folder are neither followed nor listed, and files come
// from their directory entries (not opened). With more than one thread, that many list folders at
// once (the files then come in no fixed order). Takes no lock.
AudioListing list_audio_files_checked(const std::filesystem::path& folder, unsigned threads = 1);
std::vector<AudioFile> list_audio_files(const std::filesystem::path& folder);

// The folder with repeated "/" collapsed and trailing ones dropped ("/music//" -> "/music").
std::filesystem::path tidy_folder_path(const std::filesystem::path& folder);

// flac, mp3, m4a, ogg, opus, wav, aif, aiff (any ASCII case).
bool is_audio_file(const std::filesystem::path& path);

// {scanning, done, total}, and, once a scan whose writes failed has ended, "error": the sentence
// for the page (until a scan ends with every write in).
nlohmann::ordered_json scan_progress(Library& library);
// Sends "library" with scan_progress.
void emit_scan_progress(App& app, Library& library);
// What the page says of a scan whose database writes failed, from the database's text.
std::string scan_failure_sentence(std::string_view database_error);
// What the page says when the library's log couldn't be copied into library.db after a scan.
std::string log_copy_failure_sentence(std::string_view database_error);
// Sends "library-changed" with null.
void emit_library_changed(App& app);

// One folder of a pass: the folder text is the `folder` value of its rows. The error's text of a
// database failure: the rest of that folder is then skipped, except that rows whose batches failed
// to go in don't stop the rest (the error then comes at the end). `inserted` as for BatchWriter. Once
// `stop` is asked, no further file is read and no row is settled: the next scan goes on from there.
std::expected<void, std::string> scan_folder(Library& library, const std::string& folder,
                                             InsertedGroups* inserted = nullptr, std::stop_token stop = {});

// A record with its row's id and stored texts, made by the worker that read the file so that the
// writer does nothing but write.
struct ScannedTrack {
  TrackRecord record;
  TrackRowValues values;
};
ScannedTrack scanned_track(TrackRecord record);

// Writes a folder's batches, each in one transaction under the library lock; a failure leaves its
// files differing from their rows (read again by a later scan) and is kept as failure(). The
// statements are prepared once for all the batches, and used and finalised only under the lock.
// One thread at a time.
class BatchWriter {
 public:
  // `new_rows`: the files had no row when the folder's rows were read, as in a first scan; their
  // rows go in for less, and in full as changed files' rows should a row have come meanwhile.
  // `inserted`: where a first scan of an empty table, which writes without the lookup indexes
  // (defer_track_lookup_indexes), notes the rows it inserts; nothing for any other scan.
  explicit BatchWriter(Library& library, bool new_rows = false, InsertedGroups* inserted = nullptr)
      : library_(library), new_rows_(new_rows), inserted_(inserted) {}
  BatchWriter(const BatchWriter&) = delete;
  ~BatchWriter();
  void write(const std::vector<ScannedTrack>& batch);
  // The database's text for the first write that failed (a full disk, say); none while all went in.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  // The rows as new, in one transaction: whether it was committed; nothing where a row came
  // meanwhile (the transaction is then gone with what it wrote).
  std::optional<bool> insert_new(std::span<const TrackRowToWrite> rows);

  Library& library_;
  bool new_rows_;
  InsertedGroups* inserted_;
  std::optional<TrackRowWriter> writer_;
  std::optional<std::string> failure_;
  void note_failure(const sql::Status& status);
};

// Writes one batch in one transaction under the library lock; failures are dropped (the files
// differ from their rows and are read again by a later scan).
void commit_scanned_tracks(Library& library, std::vector<TrackRecord> batch);

// The end of a scan thread's passes: clears `scanning`, then looks at `rescan_pending` once more.
// A request that came after the last pass's check would otherwise wait for the next request: when
// one is there and no new scan thread has taken over, takes `scanning` back, consumes the request
// and answers true (run another pass).
bool finish_or_take_back_scan(Library& library);

// The scan thread's body: passes until no further pass is asked for, then the final progress and
// "library-changed", then the log's copy into the database file. Only start_scan starts it, after
// setting `scanning`. Once `stop` is asked (the program ends), the pass ends at its next file with
// no regrouping and no further pass; the last events and the log's copy still come.
void scan_library(App& app, std::shared_ptr<Library> library, std::stop_token stop = {});

}  // namespace sonvella
