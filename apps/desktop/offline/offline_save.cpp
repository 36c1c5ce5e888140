#include "apps/desktop/offline/offline_save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <cstdio>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/library_commands.h"
#include "apps/desktop/offline/album_detail.h"
#include "apps/desktop/offline/arriving_track.h"
#include "apps/desktop/offline/offline_names.h"
#include "apps/desktop/offline/offline_prefs.h"
#include "apps/desktop/offline/service_fetch.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/service/stored_answers.h"
#include "apps/desktop/shell/settings.h"
#include "common/file_failure.h"
#include "platform/atomic_file.h"
#include "platform/unique_fd.h"

namespace sonvella {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t max_album_body = 33554432;  // 32 MiB
// A track's body is read in pieces of up to this, each written whole and added to the hash.
constexpr std::size_t body_piece = 262144;          // 256 KiB
// The hash reads back what was written in larger pieces: fewer reads for the same bytes.
constexpr std::size_t hash_read_size = 1048576;     // 1 MiB
constexpr std::uint64_t handover_size = 1048576;    // 1 MiB
// The pieces of the save's downloads in hand at once, not yet written (32 MiB): when the disk
// stalls, the download waits for them rather than holding more.
constexpr std::size_t pieces_in_hand = 128;
// The next track is asked for once this much of the current one or less is still to come: its
// answer is there when the current one ends, rather than a wait for the service per track, and it
// never waits unread for long.
constexpr std::uint64_t ask_ahead_span = 16777216;  // 16 MiB
// Tracks in hand at once: the one downloading and those before it still being hashed, flushed
// and named. On a fast line a track's hash takes longer than its download, and its flush waits for
// the disk to take everything written before it, so many are in hand: with fewer, an album's
// download stopped to wait for the disk. The download waits for the oldest beyond this.
constexpr std::size_t finishing_limit = 16;
constexpr auto progress_interval = std::chrono::milliseconds(250);
// A piece goes on when full or once this passed since the last one went: on a slow link the
// ".part" file and the page's progress follow what came rather than wait for a whole piece.
constexpr auto piece_handover_wait = std::chrono::milliseconds(250);
constexpr std::string_view closing_text = "Sonvella is closing.";
constexpr std::string_view signed_out_text = "The download stopped when you signed out.";

std::string os_error(int code) { return std::generic_category().message(code); }

// A failure of one track: `disk_full` ends the whole save with the space sentence.
struct TrackFailure {
  std::string text;
  bool disk_full = false;
};

bool is_disk_full(int code) { return code == ENOSPC || code == EDQUOT; }

struct Sha256 {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
  Sha256() { EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr); }
  void add(std::string_view bytes) { EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    return hex_digest(std::string_view(reinterpret_cast<const char*>(digest), length));
  }
};

// An open file descriptor that closes itself.
struct Fd {
  int fd = -1;
  explicit Fd(int value = -1) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  Fd(const Fd&) = delete;
};

// Fails with the error code of the write that failed.
std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

TrackFailure os_failure(int code) { return TrackFailure{os_error(code), is_disk_full(code)}; }

// A folder the save writes into, opened without following links. Its temporary files are made,
// read and moved to their names relative to it: a music folder may be one that other users can
// write to, and a link or FIFO planted there is never written through or waited on.
using FolderFd = std::shared_ptr<const platform::UniqueFd>;

// Makes the temporary file `name` in `folder`, never through a link, over a FIFO or over someone
// else's file: what stands there already is removed and made again only when it is a regular file
// of this user's (a killed save's leftover). Fails with the errno value.
std::expected<Fd, int> make_temporary(int folder, const std::string& name) {
  for (bool again = false;; again = true) {
    Fd file(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.fd >= 0) return file;
    const int error = errno;
    struct stat info{};
    if (error != EEXIST || again || ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || ::unlinkat(folder, name.c_str(), 0) != 0)
      return std::unexpected(error);
  }
}

// A folder's path without a trailing separator, which would make the system follow a link at its end.
fs::path without_trailing_separator(fs::path folder) {
  while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

// The folder `path` lies in, reached from the album folder one name at a time without following
// links; the album folder's own handle when it lies there. Fails with the errno value.
std::expected<FolderFd, int> open_folder_of(const FolderFd& album, const fs::path& album_folder, const fs::path& path) {
  const fs::path relative = path.parent_path().lexically_relative(without_trailing_separator(album_folder));
  if (relative.empty()) return std::unexpected(EXDEV);
  platform::UniqueFd held;
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(EXDEV);
    platform::UniqueFd next(::openat(held ? held.get() : album->get(), part.c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(errno);
    held = std::move(next);
  }
  if (!held) return album;
  return std::make_shared<const platform::UniqueFd>(std::move(held));
}

// The SHA-256 of the file as it is on the disk (or in the cache that stands for it), read in 1 MiB
// pieces: to its end, or, with `arrival`, up to what its writer has written and then on as more is
// written, until the writer stops. The writer makes the file: it is opened once something is
// written or the writer has stopped.
std::expected<std::string, TrackFailure> file_sha256(int folder, const std::string& name, ArrivingTrack* arrival) {
  auto written = arrival ? arrival->wait_written_beyond(0) : ArrivingTrack::Written{};
  // Without blocking: when the writer couldn't make its file, a FIFO may stand at the name.
  Fd file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return std::unexpected(os_failure(errno));
  struct stat info{};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(os_failure(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(os_failure(EEXIST));
  Sha256 sha;
  std::vector<char> buffer(hash_read_size);
  std::uint64_t hashed = 0;
  for (;;) {
    std::size_t wanted = buffer.size();
    if (arrival) {
      if (written.bytes == hashed) written = arrival->wait_written_beyond(hashed);
      if (written.bytes == hashed) break;  // the writer has stopped, and all it wrote is hashed
      wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, written.bytes - hashed));
    }
    const ssize_t count = ::pread(file.fd, buffer.data(), wanted, static_cast<off_t>(hashed));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(os_failure(errno));
    if (count == 0) {
      if (!arrival) break;
      return std::unexpected(TrackFailure{"The file ended before what was written to it"});
    }
    sha.add(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    hashed += static_cast<std::uint64_t>(count);
  }
  return sha.hex();
}

// Makes the track's ".part" file, writes its pieces into it as they arrive and flushes it to disk
// once whole, while the hash may still be behind. Making a file waits for the disk's journal, held
// for tens of milliseconds while the tracks before it are flushed: the download doesn't wait for
// that here. What is written goes on to the disk at once, rather than all of it at the flush (an
// 8 MiB track's flush waited as long as a third of its download); nothing waits for that. A
// download given up gives a failure with no text, whatever else failed: the save counts the
// download's failure. Never answers before the download has ended, so that a track is always
// settled after its download.
std::expected<void, TrackFailure> write_arriving(int folder, const std::string& part_name, ArrivingTrack& arrival) {
  auto made = make_temporary(folder, part_name);
  Fd file = made ? std::move(*made) : Fd();
  std::optional<int> failure;
  if (!made) {
    failure = made.error();
    arrival.fail(*failure);
  }
  std::uint64_t written = 0, handed_to_disk = 0;
  while (!failure) {
    auto piece = arrival.take();
    if (!piece) break;
    const auto wrote = write_all(file.fd, piece->bytes());
    const std::size_t size = piece->size;
    arrival.give_back(std::move(*piece));
    if (!wrote) {
      failure = wrote.error();
      arrival.fail(*failure);
      break;
    }
    written += size;
    arrival.wrote(size);
    if (written - handed_to_disk >= handover_size) {
      ::sync_file_range(file.fd, static_cast<off_t>(handed_to_disk), static_cast<off_t>(written - handed_to_disk),
                        SYNC_FILE_RANGE_WRITE);
      handed_to_disk = written;
    }
  }
  arrival.writing_over();  // on every way out of the loop; the hash needn't wait for the flush
  if (arrival.wait_ended() == ArrivingTrack::State::abandoned) return std::unexpected(TrackFailure{});
  if (failure) return std::unexpected(os_failure(*failure));
  if (::fsync(file.fd) != 0) return std::unexpected(os_failure(errno));
  return {};
}

std::uint64_t file_size_or_zero(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

std::int64_t seconds_since_epoch(fs::file_time_type time) {
  const auto system = std::chrono::file_clock::to_sys(time);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
  return seconds < 0 ? 0 : seconds;
}

// A track on its way through its ".part" file to its final name, both in `folder`.
struct WrittenTrack {
  const TrackItem* track = nullptr;
  FolderFd folder;
  fs::path part, path;
  std::string extension;
  std::shared_ptr<ArrivingTrack> arrival;  // while it downloads; none for a moved one, already whole
};

// What finishing a track gave: the name it took, or why it has none.
struct FinishedTrack {
  const TrackItem* track = nullptr;
  FolderFd folder;
  fs::path part, path;
  std::expected<fs::path, TrackFailure> published;
  std::uint64_t size = 0;
  bool abandoned = false;  // its download failed: the save counts that failure, not this one
};

// Everything one save works with; dropped at its end.
class AlbumSave {
 public:
  AlbumSave(App& app, Offline& offline, const Session& session, std::string album_id)
      : app_(app), offline_(offline), session_(session), album_id_(std::move(album_id)),
        agent_(service_fetch_config(std::chrono::milliseconds(3'600'000))),
        base_(normalize_server_url(session.server)), account_(account_key(session)) {}

  ~AlbumSave() {
    // A track asked for ahead and never reached needn't be waited for.
    ended_ = true;
    // A track still being finished uses this save: it ends before anything here goes.
    for (auto& finishing : finishing_) finishing.result.wait();
    std::lock_guard lock(offline_.mutex);
    for (const auto& part : my_parts_) offline_.parts.erase(part);
  }

  std::expected<OfflineAlbum, std::string> run();

  // The save's account is signing out. Takes the Offline lock.
  bool signing_out() const {
    std::lock_guard lock(offline_.mutex);
    return offline_.signing_out.contains(account_);
  }
  // After a save its account's sign-out stopped: the tracks it published go again, file and link,
  // so the next account's library lists no half album. Files that were there before it stay.
  void take_back_published();

 private:
  // The program is ending or the account signing out: the save ends at its next piece.
  bool stopped() const { return offline_.stopping || signing_out(); }
  std::string stop_text() const { return std::string(offline_.stopping ? closing_text : signed_out_text); }

  std::expected<HttpPullAnswer, std::string> offline_get(const std::string& path) {
    auto answer = send_service_get(agent_, base_, path, session_.token,
                                   [this] { return stopped() || ended_.load(); });
    if (!answer) return answer;
    if (answer->status == 200) return answer;
    if (answer->status == 401) return std::unexpected(std::string("Signed out. Sign in again."));
    return std::unexpected(fmt::format("Sonvella said no ({})", answer->status));
  }

  // Counts the bytes of the tracks handled, of the one being finished and of the current download.
  void progress() {
    OfflineProgress event;
    event.album_id = album_id_;
    event.done = done_;
    event.total = total_;
    event.state = "saving";
    event.bytes = bytes_ + finishing_bytes_ + receiving_bytes_;
    event.total_bytes = std::max(event.bytes, total_bytes_);
    event.current = current_;
    event.saved = saved_;
    emit_offline_event(app_, event);
  }

  // Takes ".part" paths for this save only: false when another save writes that file now.
  bool reserve_part(const fs::path& part) {
    std::lock_guard lock(offline_.mutex);
    if (!offline_.parts.insert(part.string()).second) return false;
    my_parts_.insert(part.string());
    return true;
  }
  void release_part(const fs::path& part) {
    std::lock_guard lock(offline_.mutex);
    offline_.parts.erase(part.string());
    my_parts_.erase(part.string());
  }

  // The answer to a track's download: the one asked for ahead, or asked for now.
  std::expected<HttpPullAnswer, std::string> download_answer(const TrackItem& track);
  // While `track` downloads: asks for the next chosen track when this save will download it.
  void ask_ahead(const TrackItem& track);

  // Under `names_mutex_`: the track's next free name, taken for this save.
  fs::path take_track_path(const fs::path& folder, const TrackItem& track, const std::string& extension,
                           bool with_earlier_paths);

  std::expected<void, TrackFailure> fetch_track(const TrackItem& track, const FolderFd& folder, const fs::path& part,
                                                const fs::path& path, const std::string& extension);
  std::expected<void, TrackFailure> move_older_file(const fs::path& older, int folder, const fs::path& part);
  FinishedTrack finish(WrittenTrack written);
  std::expected<fs::path, TrackFailure> publish(int folder, const fs::path& part, fs::path path, const TrackItem& track,
                                                const std::string& extension, const std::string& sha256);
  void link(const fs::path& path, const TrackItem& track, const std::string& sha256);
  void record_hash(const fs::path& path, const std::string& sha256);
  void start_finishing(WrittenTrack written);
  void count_downloaded();
  void settle_next();
  void take_finished_if_ready();
  std::optional<std::string> settle();
  // The failure of a save in which some songs couldn't be downloaded: how many, and what to do.
  std::string missing_songs_text() const;
  void drop_part(const FolderFd& folder, const fs::path& part, const fs::path& path);
  std::optional<std::string> give_up(const TrackItem& track, const TrackFailure& failure);
  void count_saved(const TrackItem& track, const fs::path& path, std::uint64_t real_size);
  std::set<std::string> published_track_ids();
  bool save_cover();
  std::expected<void, int> make_album_folder();

 public:
  // After a save that failed: the folders it made go again when they hold nothing (a save cut
  // before its first file leaves no empty album folder behind).
  void remove_empty_folders_it_made();

 private:

  App& app_;
  Offline& offline_;
  const Session& session_;
  std::string album_id_;
  HttpAgent agent_;
  std::string base_;
  std::string account_;
  std::shared_ptr<Library> library_;
  // The tracks this save downloaded and gave their names, each with its folder: what a sign-out
  // takes back. Behind names_mutex_ (helper threads publish).
  std::vector<std::pair<FolderFd, fs::path>> published_;
  AlbumDetail detail_;
  std::optional<OfflineAlbum> earlier_;
  KnownPaths known_;
  bool multi_disc_ = false;
  std::mutex names_mutex_;
  std::set<std::string> used_names_;  // behind names_mutex_: a track being finished may move to a free name
  std::set<std::string> my_parts_;
  std::uint64_t total_ = 0, total_bytes_ = 0, done_ = 0, bytes_ = 0, skipped_ = 0, album_bytes_ = 0;
  // Songs whose download failed, and the first failure's text: the save then ends without a copy.
  std::uint64_t missing_ = 0;
  std::string first_missing_failure_;
  std::uint64_t finishing_bytes_ = 0, receiving_bytes_ = 0;
  std::optional<std::string> current_;
  std::vector<std::string> saved_;
  std::map<std::string, std::string> track_files_;
  // The text that ends the save, once a finished track gave one.
  std::optional<std::string> ending_;
  // The pieces of the downloads, shared by the tracks being finished: it goes after them.
  PiecePool pieces_{pieces_in_hand, body_piece};
  // The tracks being finished on helper threads, the one downloading last, oldest first. Last,
  // so that they are waited for before the members they use go.
  struct Finishing {
    std::future<FinishedTrack> result;
    std::uint64_t bytes = 0;  // counted once its download is whole
  };
  std::deque<Finishing> finishing_;
  fs::path album_folder_;
  FolderFd album_fd_;
  std::vector<fs::path> made_folders_;  // by this save, the top one first
  std::vector<const TrackItem*> chosen_;  // the tracks to save, in album order
  std::atomic<bool> ended_{false};  // the save is over: a request still on its way stops
  // The next track's download, asked for while the current one comes. Last of all, so that an
  // answer still on its way is waited for before the members it uses go.
  struct NextAnswer {
    std::string track_id;
    std::future<std::expected<HttpPullAnswer, std::string>> answer;
  };
  std::optional<NextAnswer> next_answer_;
};

fs::path AlbumSave::take_track_path(const fs::path& folder, const TrackItem& track, const std::string& extension,
                                    bool with_earlier_paths) {
  std::lock_guard lock(names_mutex_);
  const fs::path path = with_earlier_paths
      ? choose_track_path(folder, track, multi_disc_, extension, earlier_, known_, used_names_)
      : choose_track_path(folder, track, multi_disc_, extension, std::nullopt, {}, used_names_);
  used_names_.insert(path.filename().string());
  return path;
}

// Hands the body over in pieces to a helper that makes the ".part" file, writes them into it and
// hashes them, then flushes the file and names it (finish). A failure before the helper starts
// leaves no file.
std::expected<void, TrackFailure> AlbumSave::fetch_track(const TrackItem& track, const FolderFd& folder,
                                                         const fs::path& part, const fs::path& path,
                                                         const std::string& extension) {
  auto answer = download_answer(track);
  if (!answer) {
    drop_part(folder, part, path);
    return std::unexpected(TrackFailure{answer.error()});
  }
  // The helper owns the file from here, and drops it when the download doesn't end whole.
  ArrivalEnd arrival{std::make_shared<ArrivingTrack>(pieces_)};
  start_finishing(WrittenTrack{&track, folder, part, path, extension, arrival.arrival});
  std::uint64_t received = 0;
  auto last_event = Clock::now();
  auto last_handover = last_event;
  bool asked_ahead = false;
  for (bool whole = false; !whole;) {
    if (stopped()) return std::unexpected(TrackFailure{stop_text()});
    if (!asked_ahead && track.size <= received + ask_ahead_span) {
      asked_ahead = true;
      ask_ahead(track);
    }
    take_finished_if_ready();
    if (ending_) return std::unexpected(TrackFailure{*ending_});
    // A piece is filled before it goes, so that the helper is woken once a piece, not once a read;
    // on a slow link it goes part-full after piece_handover_wait.
    Piece piece{pieces_.take()};
    while (piece.size < piece.buffer.size() && (piece.size == 0 || Clock::now() - last_handover < piece_handover_wait)) {
      auto count = answer->body->read(piece.buffer.data() + piece.size, piece.buffer.size() - piece.size);
      if (!count) {
        pieces_.give_back(std::move(piece.buffer));
        return std::unexpected(TrackFailure{count.error()});
      }
      if (*count == 0) {
        whole = true;
        break;
      }
      piece.size += *count;
    }
    received += piece.size;
    if (auto handed = arrival.arrival->add(std::move(piece)); !handed)
      return std::unexpected(os_failure(handed.error()));
    last_handover = Clock::now();
    receiving_bytes_ = received;
    if (Clock::now() - last_event >= progress_interval) {
      last_event = Clock::now();
      progress();
    }
  }
  arrival.state = ArrivingTrack::State::whole;
  return {};
}

std::expected<HttpPullAnswer, std::string> AlbumSave::download_answer(const TrackItem& track) {
  std::optional<NextAnswer> next = std::exchange(next_answer_, std::nullopt);
  if (next && next->track_id == track.id) return next->answer.get();
  return offline_get("/api/download/" + track.id);
}

// Only a track that will be downloaded is asked for: not one kept under its name already, nor one
// moved from the older layout. Its name is taken only when its turn comes (another file may take
// it meanwhile), but the answer doesn't depend on the name.
void AlbumSave::ask_ahead(const TrackItem& track) {
  const auto at = std::find(chosen_.begin(), chosen_.end(), &track);
  if (at == chosen_.end() || std::next(at) == chosen_.end()) return;
  const TrackItem& next = **std::next(at);
  fs::path path;
  {
    std::lock_guard lock(names_mutex_);
    path = choose_track_path(album_folder_, next, multi_disc_, track_extension(next.suffix), earlier_, known_,
                             used_names_);
  }
  std::error_code error;
  if (fs::exists(fs::status(path, error)) || offline_track_file(app_, session_, next.id)) return;
  next_answer_.emplace(NextAnswer{
      next.id, std::async(std::launch::async, [this, id = next.id] { return offline_get("/api/download/" + id); })});
}

// Moved by a rename where it can be, never over what stands at the ".part" name; otherwise
// copied into a ".part" file of the save's own.
std::expected<void, TrackFailure> AlbumSave::move_older_file(const fs::path& older, int folder, const fs::path& part) {
  const std::string part_name = part.filename().string();
  if (::renameat2(AT_FDCWD, older.c_str(), folder, part_name.c_str(), RENAME_NOREPLACE) == 0) return {};
  auto copy = make_temporary(folder, part_name);
  if (!copy) return std::unexpected(os_failure(copy.error()));
  Fd source(::open(older.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.fd < 0) return std::unexpected(os_failure(errno));
  std::vector<char> buffer(hash_read_size);
  for (;;) {
    const ssize_t count = ::read(source.fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(os_failure(errno));
    if (count == 0) break;
    if (auto wrote = write_all(copy->fd, std::string_view(buffer.data(), static_cast<std::size_t>(count))); !wrote)
      return std::unexpected(os_failure(wrote.error()));
  }
  std::error_code error;
  fs::remove(older, error);
  if (error) return std::unexpected(TrackFailure{error.message()});
  return {};
}

void AlbumSave::link(const fs::path& path, const TrackItem& track, const std::string& sha256) {
  auto hold = library_->conn.lock();
  link_track(hold.db(), session_, track_id_for_path(path_text(path)), track.id, detail_.album.id, sha256, "download");
}

void AlbumSave::record_hash(const fs::path& path, const std::string& sha256) {
  std::error_code stat_error;
  const auto size = fs::file_size(path, stat_error);
  const auto mtime = fs::last_write_time(path, stat_error);
  if (stat_error) return;
  auto hold = library_->conn.lock();
  if (auto statement =
          hold->prepare("INSERT OR REPLACE INTO hashes (path, size, mtime, sha256) VALUES (?1, ?2, ?3, ?4)")) {
    statement->bind(1, path_text(path)).bind(2, static_cast<std::int64_t>(size));
    statement->bind(3, seconds_since_epoch(mtime)).bind(4, sha256);
    (void)statement->run();
  }
}

// Gives the ".part" file its final name without replacing a file that appeared there: a taken
// name moves the track to its next free name (and its link with it).
std::expected<fs::path, TrackFailure> AlbumSave::publish(int folder, const fs::path& part, fs::path path,
                                                         const TrackItem& track, const std::string& extension,
                                                         const std::string& sha256) {
  const std::string part_name = part.filename().string();
  for (;;) {
    link(path, track, sha256);
    const std::string name = path.filename().string();
    if (::renameat2(folder, part_name.c_str(), folder, name.c_str(), RENAME_NOREPLACE) == 0) return path;
    const int code = errno;
    if (code == EINVAL || code == ENOSYS) {
      if (::linkat(folder, part_name.c_str(), folder, name.c_str(), 0) == 0) {
        ::unlinkat(folder, part_name.c_str(), 0);
        return path;
      }
      if (errno != EEXIST) return std::unexpected(os_failure(errno));
    } else if (code != EEXIST) {
      return std::unexpected(os_failure(code));
    }
    unlink_track(*library_, session_, path_text(path));
    {
      std::lock_guard lock(names_mutex_);
      used_names_.insert(path.filename().string());
    }
    path = take_track_path(path.parent_path(), track, extension, false);
  }
}

// On a helper thread, from the start of the track's download on: the file written as it arrives
// and flushed by a writer of its own, and hashed here behind the writer (the download waits for
// neither, up to the pieces in hand); on the disk before it takes its final name (a crash never
// leaves a short file under that name), then the name on the disk with its folder before the
// track counts as saved. Touches nothing the download uses but the names, which are behind their
// lock.
FinishedTrack AlbumSave::finish(WrittenTrack written) {
  FinishedTrack finished{written.track, written.folder, written.part, written.path, std::unexpected(TrackFailure{})};
  std::expected<void, TrackFailure> wrote;
  std::expected<std::string, TrackFailure> sha256;
  const int folder = written.folder->get();
  const std::string part_name = written.part.filename().string();
  if (written.arrival) {
    auto writer = std::async(std::launch::async, [&] { return write_arriving(folder, part_name, *written.arrival); });
    sha256 = file_sha256(folder, part_name, written.arrival.get());
    wrote = writer.get();
  } else {
    sha256 = file_sha256(folder, part_name, nullptr);
  }
  if (!wrote) {
    finished.published = std::unexpected(wrote.error());
    finished.abandoned = wrote.error().text.empty();
    return finished;
  }
  if (!sha256) {
    finished.published = std::unexpected(sha256.error());
    return finished;
  }
  finished.published = publish(folder, written.part, written.path, *written.track, written.extension, *sha256);
  if (!finished.published) return finished;
  if (written.arrival) {
    std::lock_guard lock(names_mutex_);
    published_.emplace_back(written.folder, *finished.published);
  }
  ::fsync(folder);
  record_hash(*finished.published, *sha256);
  finished.size = file_size_or_zero(*finished.published);
  return finished;
}

void AlbumSave::start_finishing(WrittenTrack written) {
  finishing_.push_back(Finishing{
      std::async(std::launch::async, [this, written = std::move(written)]() mutable { return finish(std::move(written)); })});
}

// The current track's bytes count as being finished once its download is whole.
void AlbumSave::count_downloaded() {
  finishing_.back().bytes = receiving_bytes_;
  finishing_bytes_ += receiving_bytes_;
  receiving_bytes_ = 0;
}

// Waits for the oldest track being finished and counts it: saved, or given up (which may end the
// save: ending_). Once the save is ending, tracks are no longer counted, only cleaned up after: a
// whole file published meanwhile stays, found by its link by the next save.
void AlbumSave::settle_next() {
  Finishing next = std::move(finishing_.front());
  finishing_.pop_front();
  FinishedTrack finished = next.result.get();
  finishing_bytes_ -= next.bytes;
  if (!finished.published) {
    drop_part(finished.folder, finished.part, finished.path);
    if (!ending_ && !finished.abandoned) ending_ = give_up(*finished.track, finished.published.error());
    return;
  }
  release_part(finished.part);
  if (!ending_) count_saved(*finished.track, *finished.published, finished.size);
}

std::string AlbumSave::missing_songs_text() const {
  std::string reason = first_missing_failure_.empty() ? std::string() : ": " + first_missing_failure_;
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  if (missing_ == 1)
    return fmt::format("A song of {} couldn't be downloaded{}. Download the album again to get it.", detail_.album.name,
                       reason);
  return fmt::format("{} songs of {} couldn't be downloaded{}. Download the album again to get them.", missing_,
                     detail_.album.name, reason);
}

// Counts every track being finished, in order; gives the text that ends the save, if any.
std::optional<std::string> AlbumSave::settle() {
  while (!finishing_.empty()) settle_next();
  return ending_;
}

// Between pieces of a download: tracks before it count as soon as they are finished, in order.
void AlbumSave::take_finished_if_ready() {
  while (!finishing_.empty() &&
         finishing_.front().result.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
    settle_next();
}

// A track that wasn't saved leaves no ".part" file and no link.
void AlbumSave::drop_part(const FolderFd& folder, const fs::path& part, const fs::path& path) {
  if (folder) ::unlinkat(folder->get(), part.filename().c_str(), 0);
  release_part(part);
  unlink_track(*library_, session_, path_text(path));
}

// Gives the text that ends the whole save after a track failed, or none when the save goes on
// without it.
std::optional<std::string> AlbumSave::give_up(const TrackItem& track, const TrackFailure& failure) {
  if (failure.disk_full)
    return fmt::format("There isn't enough space on the disk to keep {} offline. Free some space and try again.",
                       detail_.album.name);
  if (failure.text.starts_with("Signed out") || failure.text.starts_with("Could not reach")) return failure.text;
  // The program is ending or the account signing out: the save ends here, its ".part" file gone,
  // the index unchanged.
  if (stopped()) return stop_text();
  if (missing_++ == 0) first_missing_failure_ = failure.text;
  bytes_ += track.size;
  ++done_;
  return std::nullopt;
}

void AlbumSave::count_saved(const TrackItem& track, const fs::path& path, std::uint64_t real_size) {
  track_files_[track.id] = path_text(path);
  saved_.push_back(track.id);
  bytes_ += std::max(track.size, real_size);
  album_bytes_ += real_size;
  ++done_;
  progress();
}

// The local ids of the files that saves of this album published, by their "download" links.
std::set<std::string> AlbumSave::published_track_ids() {
  std::set<std::string> ids;
  auto hold = library_->conn.lock();
  auto statement =
      hold->prepare("SELECT track_id FROM links WHERE account = ?1 AND server_album_id = ?2 AND how = 'download'");
  if (!statement) return ids;
  statement->bind(1, account_key(session_)).bind(2, detail_.album.id);
  for (;;) {
    const auto stepped = statement->step();
    if (!stepped || !*stepped) break;
    if (statement->is_text(0)) ids.insert(statement->text(0));
  }
  return ids;
}

bool AlbumSave::save_cover() {
  auto answer = offline_get("/api/art/" + detail_.album.id);
  if (!answer) return false;
  auto body = read_whole_body(*answer->body, max_album_body);
  if (!body) return false;
  const fs::path part = album_folder_ / "cover.jpg.part";
  if (!reserve_part(part)) return false;
  const int folder = album_fd_->get();
  auto file = make_temporary(folder, "cover.jpg.part");
  bool saved = file && write_all(file->fd, *body) && ::fsync(file->fd) == 0;
  saved = saved && ::renameat2(folder, "cover.jpg.part", folder, "cover.jpg", RENAME_NOREPLACE) == 0;
  if (saved) ::fsync(folder);
  else if (file) ::unlinkat(folder, "cover.jpg.part", 0);
  release_part(part);
  return saved;
}

// Makes the album folder's missing folders (as the umask has them: they are the user's music) and
// opens it without following links: a link planted at its name is refused.
std::expected<void, int> AlbumSave::make_album_folder() {
  std::vector<fs::path> missing;
  std::error_code error;
  for (fs::path step = album_folder_; !step.empty() && !fs::exists(fs::symlink_status(step, error));
       step = step.parent_path()) {
    missing.push_back(step);
    if (step == step.parent_path()) break;
  }
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    if (::mkdir(made->c_str(), 0777) == 0) made_folders_.push_back(*made);
    else if (errno != EEXIST) return std::unexpected(errno);
  }
  platform::UniqueFd folder(::open(without_trailing_separator(album_folder_).c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return std::unexpected(errno);
  album_fd_ = std::make_shared<const platform::UniqueFd>(std::move(folder));
  return {};
}

void AlbumSave::take_back_published() {
  std::vector<std::pair<FolderFd, fs::path>> published;
  {
    std::lock_guard lock(names_mutex_);
    published = std::exchange(published_, {});
  }
  for (const auto& [folder, path] : published) {
    // Relative to the folder the save opened, so a link planted in a shared music folder is never followed.
    ::unlinkat(folder->get(), path.filename().c_str(), 0);
    if (library_) unlink_track(*library_, session_, path_text(path));
  }
}

void AlbumSave::remove_empty_folders_it_made() {
  for (auto made = made_folders_.rbegin(); made != made_folders_.rend(); ++made) ::rmdir(made->c_str());
}

std::expected<OfflineAlbum, std::string> AlbumSave::run() {
  const std::string album_path = "/api/library/albums/" + album_id_;
  auto answer = offline_get(album_path);
  if (!answer) return std::unexpected(answer.error());
  auto body = read_whole_body(*answer->body, max_album_body);
  if (!body) return std::unexpected(body.error());
  store_api_answer(app_, session_, album_path, *body);
  auto detail = read_album_detail(*body);
  if (!detail) return std::unexpected(detail.error());
  detail_ = std::move(*detail);

  // The folder for offline copies: the default one is made when missing, a chosen one never.
  const fs::path target = read_prefs(app_);
  std::error_code error;
  if (!fs::is_directory(fs::status(target, error))) {
    if (!same_path(target, default_music_folder()))
      return std::unexpected(fmt::format("{} isn't connected. Pick another folder for downloads in Settings.",
                                         path_text(target)));
    fs::create_directories(target, error);
    if (error)
      return std::unexpected(mendable_file_failure(error.value(), "Couldn't make " + path_text(target),
                                                   path_text(target.parent_path()))
                                 .value_or(fmt::format("Couldn't make {}: {}", path_text(target), error.message())));
  }
  library_ = app_.state<Library>();
  if (!library_) return std::unexpected(std::string("The library isn't ready"));
  bool in_library = false;
  for (const auto& folder : library_folder_paths(*library_))
    if (folder_is_within(target, folder)) in_library = true;
  if (!in_library)
    if (auto added = add_library_folder(app_, target); !added) return std::unexpected(added.error());

  for (auto& album : read_offline_albums(app_, session_))
    if (album.album_id == detail_.album.id || album.album_id == album_id_) {
      earlier_ = std::move(album);
      break;
    }
  known_ = known_paths_of(earlier_);
  known_.published = [ids = published_track_ids()](const fs::path& path) {
    return ids.contains(track_id_for_path(path_text(path)));
  };
  album_folder_ = choose_album_folder(target, detail_.album, earlier_, known_);
  if (auto made = make_album_folder(); !made) {
    if (is_disk_full(made.error())) return std::unexpected(fmt::format(
        "There isn't enough space on the disk to keep {} offline. Free some space and try again.", detail_.album.name));
    return std::unexpected(
        mendable_file_failure(made.error(), "Couldn't make " + path_text(album_folder_), path_text(target))
            .value_or(fmt::format("Couldn't make {}: {}", path_text(album_folder_), os_error(made.error()))));
  }

  for (const auto& track : detail_.tracks) {
    if (!is_downloadable(track)) {
      ++skipped_;
      continue;
    }
    chosen_.push_back(&track);
    total_bytes_ += track.size;
    if (track.disc_no && *track.disc_no >= 2) multi_disc_ = true;
  }
  total_ = chosen_.size();
  progress();

  // Each track downloads while the one before it is flushed to disk and published (finish); a
  // track counts, in album order, once it is on the disk under its final name.
  for (const TrackItem* track : chosen_) {
    if (stopped()) return std::unexpected(settle().value_or(stop_text()));
    const std::string extension = track_extension(track->suffix);
    fs::path path, part;
    // A ".part" another save is writing makes this save take the next name.
    for (;;) {
      path = take_track_path(album_folder_, *track, extension, true);
      part = path;
      part += ".part";
      if (fs::exists(fs::status(path, error)) || reserve_part(part)) break;
    }

    if (fs::exists(fs::status(path, error))) {
      release_part(part);
      if (auto ending = settle()) return std::unexpected(*ending);
      count_saved(*track, path, file_size_or_zero(path));
      continue;
    }
    current_ = track->id;
    progress();
    // Room for this track among those in hand: the oldest may have to end first.
    take_finished_if_ready();
    if (!ending_ && finishing_.size() >= finishing_limit) settle_next();
    const std::expected<void, TrackFailure> written = [&]() -> std::expected<void, TrackFailure> {
      if (ending_) {
        drop_part(nullptr, part, path);
        return std::unexpected(TrackFailure{*ending_});
      }
      auto folder = open_folder_of(album_fd_, album_folder_, path);
      if (!folder) {
        drop_part(nullptr, part, path);
        return std::unexpected(os_failure(folder.error()));
      }
      if (auto older = offline_track_file(app_, session_, track->id)) {
        auto moved = move_older_file(*older, (*folder)->get(), part);
        if (!moved) drop_part(*folder, part, path);
        else start_finishing(WrittenTrack{track, *folder, part, path, extension, nullptr});
        return moved;
      }
      return fetch_track(*track, *folder, part, path, extension);
    }();
    current_.reset();
    if (written) count_downloaded();
    else receiving_bytes_ = 0;
    if (!written || ending_) {
      // The tracks before this one count first; this one's file goes with its helper.
      if (auto ending = settle()) return std::unexpected(*ending);
      if (auto given_up = give_up(*track, written.error())) return std::unexpected(*given_up);
      continue;
    }
  }
  if (auto ending = settle()) return std::unexpected(*ending);
  // A song that could be downloaded but wasn't leaves the album without a copy: "Downloaded" would
  // claim it whole. The songs that came stay on the disk, linked, so trying again fetches only the
  // missing ones.
  if (missing_ > 0) return std::unexpected(missing_songs_text());

  bool cover = false;
  const fs::path cover_path = album_folder_ / "cover.jpg";
  if (earlier_ && earlier_->cover) cover = fs::is_regular_file(fs::status(cover_path, error));
  if (stopped()) return std::unexpected(stop_text());
  if (detail_.album.has_art && !fs::exists(fs::status(cover_path, error))) cover = save_cover() || cover;

  OfflineAlbum saved;
  saved.album_id = detail_.album.id;
  saved.title = detail_.album.name;
  saved.artist = detail_.album.artist;
  saved.tracks = std::move(track_files_);
  saved.skipped = skipped_;
  saved.bytes = album_bytes_;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  saved.saved_at = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  saved.folder = path_text(album_folder_);
  saved.cover = cover;
  return saved;
}

}  // namespace

void emit_offline_event(App& app, const OfflineProgress& progress) {
  nlohmann::ordered_json payload;
  payload["albumId"] = progress.album_id;
  payload["done"] = progress.done;
  payload["total"] = progress.total;
  payload["state"] = progress.state;
  payload["message"] = progress.message ? nlohmann::ordered_json(*progress.message) : nlohmann::ordered_json(nullptr);
  payload["bytes"] = progress.bytes;
  payload["totalBytes"] = progress.total_bytes;
  payload["current"] = progress.current ? nlohmann::ordered_json(*progress.current) : nlohmann::ordered_json(nullptr);
  payload["saved"] = progress.saved;
  app.emit("offline", std::move(payload));
}

std::expected<OfflineAlbum, std::string> offline_save_worker(App& app, Offline& offline, const Session& session,
                                                             const std::string& album_id) {
  AlbumSave save(app, offline, session, album_id);
  auto saved = save.run();
  if (!saved && save.signing_out()) {
    save.take_back_published();
    app.emit("library-changed", nullptr);
  }
  if (!saved) save.remove_empty_folders_it_made();
  return saved;
}

void offline_worker_thread(App& app, std::shared_ptr<Offline> offline, Session session, std::string album_id) {
  auto result = offline_save_worker(app, *offline, session, album_id);
  {
    std::lock_guard lock(offline->mutex);
    offline->saving.erase(album_id);
    const auto account = offline->saving_account.find(album_id);
    if (account != offline->saving_account.end()) {
      const std::string ended_account = account->second;
      offline->saving_account.erase(account);
      // The account's last save ended: a sign-out that stopped waiting for it is over too.
      const bool more = std::any_of(offline->saving_account.begin(), offline->saving_account.end(),
                                    [&](const auto& entry) { return entry.second == ended_account; });
      if (!more) offline->signing_out.erase(ended_account);
    }
    // A sign-out waits for its account's saves to end.
    offline->ended.notify_all();
  }
  OfflineProgress final_event;
  final_event.album_id = album_id;
  if (!result) {
    final_event.state = "failed";
    final_event.message = result.error();
    emit_offline_event(app, final_event);
    return;
  }
  std::expected<void, std::string> written;
  {
    std::lock_guard lock(offline_index_lock());
    auto albums = read_offline_albums(app, session);
    std::erase_if(albums, [&](const OfflineAlbum& album) {
      return album.album_id == result->album_id || album.album_id == album_id;
    });
    albums.push_back(*result);
    written = write_offline_albums(app, session, albums);
  }
  app.emit("library-changed", nullptr);
  if (written) {
    final_event.state = "done";
    final_event.done = final_event.total = result->tracks.size();
  } else {
    final_event.state = "failed";
    final_event.message = written.error();
  }
  emit_offline_event(app, final_event);
}

OfflineWork::OfflineWork(std::shared_ptr<Offline> offline) : offline_(std::move(offline)) {
  std::lock_guard lock(offline_->mutex);
  if (offline_->stopping) return;
  ++offline_->running;
  started_ = true;
}

OfflineWork::~OfflineWork() {
  if (!started_) return;
  std::lock_guard lock(offline_->mutex);
  --offline_->running;
  offline_->ended.notify_all();
}

void stop_offline_work(Offline& offline, std::chrono::milliseconds limit) {
  std::unique_lock lock(offline.mutex);
  offline.stopping = true;
  if (!offline.ended.wait_for(lock, limit, [&] { return offline.running == 0; }))
    std::fprintf(stderr, "Offline copies: %zu saves and downloads didn't stop in time\n", offline.running);
}

std::vector<std::string> offline_saves_of(Offline& offline, const std::string& account) {
  std::lock_guard lock(offline.mutex);
  std::vector<std::string> albums;
  for (const auto& [album_id, owner] : offline.saving_account)
    if (owner == account) albums.push_back(album_id);
  return albums;
}

void stop_offline_saves_of(Offline& offline, const std::string& account, std::chrono::milliseconds limit) {
  std::unique_lock lock(offline.mutex);
  const auto none_left = [&] {
    return std::none_of(offline.saving_account.begin(), offline.saving_account.end(),
                        [&](const auto& entry) { return entry.second == account; });
  };
  if (none_left()) return;
  offline.signing_out.insert(account);
  if (!offline.ended.wait_for(lock, limit, none_left))
    std::fprintf(stderr, "Offline copies: a save didn't stop in time at the sign-out\n");
  // A save that outlived the wait still ends, stopped, at its next piece; a later sign-in of the
  // account may save again once it has.
  if (none_left()) offline.signing_out.erase(account);
}

void start_offline_save(App& app, std::shared_ptr<Offline> offline, const Session& session, const std::string& album_id) {
  OfflineWork work(offline);
  if (!work.started()) return;
  {
    std::lock_guard lock(offline->mutex);
    if (!offline->saving.insert(album_id).second) return;
    offline->saving_account[album_id] = account_key(session);
  }
  // The thread owns its copies, a share of the state and its place among the running work: the
  // program's end stops it (stop_offline_work) and joins it before the application handle goes.
  (void)app.threads().start([&app, offline = std::move(offline), session, album_id,
                             work = std::make_shared<OfflineWork>(std::move(work))](std::stop_token) mutable {
    offline_worker_thread(app, std::move(offline), std::move(session), std::move(album_id));
  });
}

}  // namespace sonvella
