/*
 * Sorts an album's tracks into queued for upload, held by the service, or neither. The counting
 * reads the queue and the recorded read errors under the library lock, releases it, hashes the
 * files that are present, asks about the hashes in one lookup and matches the answer back to the
 * tracks by position. check_album_online finds the tracks of an album id and hands them to that
 * same count.
 */
#include "apps/desktop/library/remove/online_count.h"

#include <map>
#include <optional>
#include <set>
#include <utility>

#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/online/lookup.h"
#include "apps/desktop/library/online/queue.h"
#include "common/thread_stop.h"

namespace sonvella {

nlohmann::ordered_json online_counts_json(const OnlineCounts& counts) {
  nlohmann::ordered_json answer;
  answer["songs"] = counts.songs;
  answer["inKestle"] = counts.in_kestle;
  answer["uploading"] = counts.uploading;
  answer["localAlbumId"] =
      counts.local_album_id.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(counts.local_album_id);
  return answer;
}

std::expected<OnlineCounts, std::string> count_album_online(Library& library, const Session& session,
                                                            const std::string& base, const std::vector<TrackRow>& tracks) {
  std::set<std::string> queued;
  std::map<std::string, std::string> damaged;
  {
    // The lock ends with this block because file_sha256 takes it again for its own look-up.
    auto hold = library.conn.lock();
    queued = queued_track_ids(hold.db(), session);
    damaged = track_read_errors(hold.db(), tracks);
  }
  // One entry per track, empty when there is no hash, so that index i still means tracks[i] below;
  // `files` leaves the gaps out.
  std::vector<std::optional<std::string>> hashes;
  std::vector<std::pair<std::string, std::int64_t>> files;
  for (const auto& track : tracks) {
    std::optional<std::string> hash;
    // A file the scan found damaged (a huge file with no audio in it, say) is no song the service
    // could hold: hashing it could take minutes. A stop ends a long hash (file_sha256).
    if (!track.missing && !track.placeholder && !damaged.contains(track.id))
      if (auto sha = file_sha256(library, track.path)) hash = std::move(*sha);  // unreadable: simply not held
    // Checked after each hash: a hash cut short would otherwise pass for an unreadable file and
    // its song for one not held.
    if (stop_asked_on_this_thread()) return std::unexpected(std::string(read_stopped_text));
    if (hash) files.emplace_back(*hash, track.size);
    hashes.push_back(std::move(hash));
  }
  std::set<std::string> held;
  if (!files.empty()) {
    auto answer = lookup_online_copies(base, session, files);
    if (!answer) return std::unexpected(answer.error());
    held = std::move(*answer);
  }
  OnlineCounts counts;
  counts.songs = tracks.size();
  if (!tracks.empty()) counts.local_album_id = tracks.front().album_id;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // The queue wins over a held hash: of 10 songs with 8 held, 2 of those queued, in_kestle is 6
    // and uploading 2, so a removal that must keep the album online is refused.
    if (queued.contains(tracks[i].id)) {
      ++counts.uploading;
      continue;
    }
    if (hashes[i] && held.contains(*hashes[i])) ++counts.in_kestle;
  }
  return counts;
}

std::expected<OnlineCounts, std::string> check_album_online(Library& library, const Session& session,
                                                            const std::string& base, std::string_view album_id) {
  std::vector<TrackRow> tracks;
  {
    auto hold = library.conn.lock();
    tracks = local_tracks_of_album(hold.db(), session, album_id);
  }
  return count_album_online(library, session, base, tracks);
}

}  // namespace sonvella
