#include "apps/desktop/offline/offline_save.h"

#include <fcntl.h>
#include <cstdio>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "apps/desktop/core/app.h"
#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/library_commands.h"
#include "apps/desktop/offline/album_detail.h"
#include "apps/desktop/offline/offline_names.h"
#include "apps/desktop/offline/offline_prefs.h"
#include "apps/desktop/offline/service_fetch.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/service_address.h"
#include "apps/desktop/service/stored_answers.h"
#include "apps/desktop/shell/settings.h"

namespace sonvella {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t max_album_body = 33554432;  // 32 MiB
constexpr std::size_t track_piece = 262144;        // 256 KiB
constexpr std::uint64_t handover_size = 1048576;    // 1 MiB
constexpr auto progress_interval = std::chrono::milliseconds(250);
constexpr std::string_view closing_text = "Sonvella is closing.";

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
  explicit Fd(int value) : fd(value) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
};

std::expected<void, TrackFailure> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(TrackFailure{os_error(errno), is_disk_full(errno)});
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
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

// Everything one save works with; dropped at its end.
class AlbumSave {
 public:
  AlbumSave(App& app, Offline& offline, const Session& session, std::string album_id)
      : app_(app), offline_(offline), session_(session), album_id_(std::move(album_id)),
        agent_(service_fetch_config(std::chrono::milliseconds(3'600'000))),
        base_(normalize_server_url(session.server)) {}

  ~AlbumSave() {
    std::lock_guard lock(offline_.mutex);
    for (const auto& part : my_parts_) offline_.parts.erase(part);
  }

  std::expected<OfflineAlbum, std::string> run();

 private:
  std::expected<HttpPullAnswer, std::string> offline_get(const std::string& path) {
    auto answer = send_service_get(agent_, base_, path, session_.token,
                                   [&offline = offline_] { return offline.stopping.load(); });
    if (!answer) return answer;
    if (answer->status == 200) return answer;
    if (answer->status == 401) return std::unexpected(std::string("Signed out. Sign in again."));
    return std::unexpected(fmt::format("Sonvella said no ({})", answer->status));
  }

  void progress(std::optional<std::string> current) {
    OfflineProgress event;
    event.album_id = album_id_;
    event.done = done_;
    event.total = total_;
    event.state = "saving";
    event.bytes = bytes_;
    event.total_bytes = std::max(bytes_, total_bytes_);
    event.current = std::move(current);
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

  std::expected<std::string, TrackFailure> fetch_track(const TrackItem& track, const fs::path& part);
  std::expected<std::string, TrackFailure> move_older_file(const fs::path& older, const fs::path& part);
  std::expected<fs::path, TrackFailure> publish(const fs::path& part, fs::path path, const TrackItem& track,
                                                bool multi_disc, const std::string& extension,
                                                const std::string& sha256);
  void link(const fs::path& path, const TrackItem& track, const std::string& sha256);
  std::set<std::string> published_track_ids();
  bool save_cover(const fs::path& folder);

  App& app_;
  Offline& offline_;
  const Session& session_;
  std::string album_id_;
  HttpAgent agent_;
  std::string base_;
  std::shared_ptr<Library> library_;
  AlbumDetail detail_;
  std::optional<OfflineAlbum> earlier_;
  KnownPaths known_;
  std::set<std::string> used_names_;
  std::set<std::string> my_parts_;
  std::uint64_t total_ = 0, total_bytes_ = 0, done_ = 0, bytes_ = 0;
  std::vector<std::string> saved_;
};

std::expected<std::string, TrackFailure> AlbumSave::fetch_track(const TrackItem& track, const fs::path& part) {
  auto answer = offline_get("/api/download/" + track.id);
  if (!answer) return std::unexpected(TrackFailure{answer.error()});
  Fd file(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.fd < 0) return std::unexpected(TrackFailure{os_error(errno), is_disk_full(errno)});
  Sha256 sha;
  std::vector<char> buffer(track_piece);
  std::uint64_t received = 0;
  // What has arrived goes to the disk while the rest arrives, rather than all of it at the sync
  // below (an 8 MiB track's sync waited as long as a third of its download). Nothing waits for it.
  std::uint64_t handed_to_disk = 0;
  auto last_event = Clock::now();
  for (;;) {
    if (offline_.stopping) return std::unexpected(TrackFailure{std::string(closing_text)});
    auto count = answer->body->read(buffer.data(), buffer.size());
    if (!count) return std::unexpected(TrackFailure{count.error()});
    if (*count == 0) break;
    const std::string_view piece(buffer.data(), *count);
    if (auto written = write_all(file.fd, piece); !written) return std::unexpected(written.error());
    sha.add(piece);
    received += *count;
    if (received - handed_to_disk >= handover_size) {
      ::sync_file_range(file.fd, static_cast<off_t>(handed_to_disk), static_cast<off_t>(received - handed_to_disk),
                        SYNC_FILE_RANGE_WRITE);
      handed_to_disk = received;
    }
    if (Clock::now() - last_event >= progress_interval) {
      last_event = Clock::now();
      const auto before = bytes_;
      bytes_ += received;
      progress(track.id);
      bytes_ = before;
    }
  }
  // On the disk before it takes its final name: a crash never leaves a short file under that name.
  if (::fsync(file.fd) != 0) return std::unexpected(TrackFailure{os_error(errno), is_disk_full(errno)});
  return sha.hex();
}

std::expected<std::string, TrackFailure> AlbumSave::move_older_file(const fs::path& older, const fs::path& part) {
  std::error_code error;
  fs::rename(older, part, error);
  if (error) {
    fs::copy_file(older, part, fs::copy_options::overwrite_existing, error);
    if (error) return std::unexpected(TrackFailure{error.message(), is_disk_full(error.value())});
    fs::remove(older, error);
    if (error) return std::unexpected(TrackFailure{error.message()});
  }
  Fd file(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.fd < 0) return std::unexpected(TrackFailure{os_error(errno)});
  Sha256 sha;
  std::vector<char> buffer(1048576);
  for (;;) {
    const ssize_t count = ::read(file.fd, buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected(TrackFailure{os_error(errno)});
    if (count == 0) break;
    sha.add(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
  }
  return sha.hex();
}

void AlbumSave::link(const fs::path& path, const TrackItem& track, const std::string& sha256) {
  auto hold = library_->conn.lock();
  link_track(hold.db(), session_, track_id_for_path(path_text(path)), track.id, detail_.album.id, sha256, "download");
}

// Gives the ".part" file its final name without replacing a file that appeared there: a taken
// name moves the track to its next free name (and its link with it).
std::expected<fs::path, TrackFailure> AlbumSave::publish(const fs::path& part, fs::path path, const TrackItem& track,
                                                         bool multi_disc, const std::string& extension,
                                                         const std::string& sha256) {
  for (;;) {
    link(path, track, sha256);
    if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return path;
    const int code = errno;
    if (code == EINVAL || code == ENOSYS) {
      if (::link(part.c_str(), path.c_str()) == 0) {
        ::unlink(part.c_str());
        return path;
      }
      if (errno != EEXIST) return std::unexpected(TrackFailure{os_error(errno), is_disk_full(errno)});
    } else if (code != EEXIST) {
      return std::unexpected(TrackFailure{os_error(code), is_disk_full(code)});
    }
    unlink_track(*library_, session_, path_text(path));
    used_names_.insert(path.filename().string());
    path = choose_track_path(path.parent_path(), track, multi_disc, extension, std::nullopt, {}, used_names_);
    used_names_.insert(path.filename().string());
  }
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

bool AlbumSave::save_cover(const fs::path& folder) {
  auto answer = offline_get("/api/art/" + detail_.album.id);
  if (!answer) return false;
  auto body = read_whole_body(*answer->body, max_album_body);
  if (!body) return false;
  const fs::path part = folder / "cover.jpg.part";
  if (!reserve_part(part)) return false;
  bool saved = false;
  {
    Fd file(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    saved = file.fd >= 0 && write_all(file.fd, *body) && ::fsync(file.fd) == 0;
  }
  const fs::path cover = folder / "cover.jpg";
  saved = saved && ::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, cover.c_str(), RENAME_NOREPLACE) == 0;
  if (!saved) ::unlink(part.c_str());
  release_part(part);
  return saved;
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
    if (error) return std::unexpected(fmt::format("Couldn't make {}: {}", path_text(target), error.message()));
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
  const fs::path album_folder = choose_album_folder(target, detail_.album, earlier_, known_);
  fs::create_directories(album_folder, error);
  if (error) {
    if (is_disk_full(error.value())) return std::unexpected(fmt::format(
        "There isn't enough space on the disk to keep {} offline. Free some space and try again.", detail_.album.name));
    return std::unexpected(fmt::format("Couldn't make {}: {}", path_text(album_folder), error.message()));
  }

  std::vector<const TrackItem*> chosen;
  std::uint64_t skipped = 0;
  bool multi_disc = false;
  for (const auto& track : detail_.tracks) {
    if (!is_downloadable(track)) {
      ++skipped;
      continue;
    }
    chosen.push_back(&track);
    total_bytes_ += track.size;
    if (track.disc_no && *track.disc_no >= 2) multi_disc = true;
  }
  total_ = chosen.size();
  progress(std::nullopt);

  std::map<std::string, std::string> track_files;
  std::uint64_t album_bytes = 0;
  for (const TrackItem* track : chosen) {
    if (offline_.stopping) return std::unexpected(std::string(closing_text));
    const std::string extension = track_extension(track->suffix);
    fs::path path, part;
    // A ".part" another save is writing makes this save take the next name.
    for (;;) {
      path = choose_track_path(album_folder, *track, multi_disc, extension, earlier_, known_, used_names_);
      used_names_.insert(path.filename().string());
      part = path;
      part += ".part";
      if (fs::exists(fs::status(path, error)) || reserve_part(part)) break;
    }

    if (!fs::exists(fs::status(path, error))) {
      progress(track->id);
      std::expected<std::string, TrackFailure> sha256 =
          [&]() -> std::expected<std::string, TrackFailure> {
        if (auto older = offline_track_file(app_, session_, track->id)) return move_older_file(*older, part);
        return fetch_track(*track, part);
      }();
      std::expected<fs::path, TrackFailure> published =
          sha256 ? publish(part, path, *track, multi_disc, extension, *sha256)
                 : std::expected<fs::path, TrackFailure>(std::unexpected(sha256.error()));
      if (!published) {
        ::unlink(part.c_str());
        release_part(part);
        unlink_track(*library_, session_, path_text(path));
        const TrackFailure& failure = published.error();
        if (failure.disk_full)
          return std::unexpected(fmt::format(
              "There isn't enough space on the disk to keep {} offline. Free some space and try again.",
              detail_.album.name));
        if (failure.text.starts_with("Signed out") || failure.text.starts_with("Could not reach"))
          return std::unexpected(failure.text);
        // The program is ending: the save ends here, its ".part" file gone, the index unchanged.
        if (offline_.stopping) return std::unexpected(std::string(closing_text));
        ++skipped;
        bytes_ += track->size;
        ++done_;
        continue;
      }
      release_part(part);
      path = *published;
      std::error_code stat_error;
      const auto size = fs::file_size(path, stat_error);
      const auto mtime = fs::last_write_time(path, stat_error);
      if (!stat_error) {
        auto hold = library_->conn.lock();
        if (auto statement = hold->prepare(
                "INSERT OR REPLACE INTO hashes (path, size, mtime, sha256) VALUES (?1, ?2, ?3, ?4)")) {
          statement->bind(1, path_text(path)).bind(2, static_cast<std::int64_t>(size));
          statement->bind(3, seconds_since_epoch(mtime)).bind(4, *sha256);
          (void)statement->run();
        }
      }
    } else {
      release_part(part);
    }
    const std::uint64_t real_size = file_size_or_zero(path);
    track_files[track->id] = path_text(path);
    saved_.push_back(track->id);
    bytes_ += std::max(track->size, real_size);
    album_bytes += real_size;
    ++done_;
    progress(std::nullopt);
  }

  bool cover = false;
  const fs::path cover_path = album_folder / "cover.jpg";
  if (earlier_ && earlier_->cover) cover = fs::is_regular_file(fs::status(cover_path, error));
  if (offline_.stopping) return std::unexpected(std::string(closing_text));
  if (detail_.album.has_art && !fs::exists(fs::status(cover_path, error))) cover = save_cover(album_folder) || cover;

  OfflineAlbum saved;
  saved.album_id = detail_.album.id;
  saved.title = detail_.album.name;
  saved.artist = detail_.album.artist;
  saved.tracks = std::move(track_files);
  saved.skipped = skipped;
  saved.bytes = album_bytes;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  saved.saved_at = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  saved.folder = path_text(album_folder);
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
  return save.run();
}

void offline_worker_thread(App& app, std::shared_ptr<Offline> offline, Session session, std::string album_id) {
  auto result = offline_save_worker(app, *offline, session, album_id);
  {
    std::lock_guard lock(offline->mutex);
    offline->saving.erase(album_id);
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

void start_offline_save(App& app, std::shared_ptr<Offline> offline, const Session& session, const std::string& album_id) {
  OfflineWork work(offline);
  if (!work.started()) return;
  {
    std::lock_guard lock(offline->mutex);
    if (!offline->saving.insert(album_id).second) return;
  }
  // The thread owns its copies, a share of the state and its place among the running work: the
  // program's end waits for it (and the application handle outlives that wait).
  std::thread([&app, offline = std::move(offline), session, album_id, work = std::move(work)]() mutable {
    offline_worker_thread(app, std::move(offline), std::move(session), std::move(album_id));
  }).detach();
}

}  // namespace sonvella
