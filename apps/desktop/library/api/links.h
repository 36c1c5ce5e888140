// The links between local tracks and their online copies in the signed-in account (table `links`):
// writing, forgetting and reading them. Every statement is bound to the session's account key, so
// another account's rows are never read or changed. No operation reports a database failure: a
// write that fails leaves the table as it was, a read that fails gives an empty answer.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/library/database/sqlite.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

struct Library;

// One link as `links_by_track` gives it.
struct LinkRow {
  std::string track_id;         // the local track
  std::string server_track_id;  // the online copy; '' when the service named none
  std::string server_album_id;  // the online album; '' while not known yet
};

// Links the local track to its online copy (or updates the link, keeping its first `linked_at`)
// and deletes the track's queue row of the account. The queue row stays when the link couldn't be
// written, so the track is never left neither linked nor queued. The caller holds the library lock.
void link_track(sql::Database& conn, const Session& session, std::string_view track_id,
                std::string_view server_track_id, std::string_view server_album_id, std::string_view sha256,
                std::string_view how);

// Forgets the link of the file at `path` (its track id as the scanner names it). Takes the library
// lock itself: the caller must not hold it.
void unlink_track(Library& library, const Session& session, std::string_view path);

// Forgets every link of the account to that online album. Takes the library lock itself.
void unlink_online_album(Library& library, const Session& session, std::string_view server_album_id);

// The account's links by local track id, read now. The caller holds the library lock.
std::unordered_map<std::string, LinkRow> links_by_track(sql::Database& conn, const Session& session);
// The same for an account key.
std::unordered_map<std::string, LinkRow> links_by_track(sql::Database& conn, const std::string& account);

// The online album that every one of `tracks` is linked to, when they all are and all name the same
// known album; none otherwise (also for an empty list). The caller holds the library lock.
std::optional<std::string> shared_online_album_id(sql::Database& conn, const Session& session,
                                                  const std::vector<TrackRow>& tracks);

// The local tracks an album id stands for: for a local album its tracks in album order (no session
// needed); for an online album the account's linked local tracks still in the library, by path
// (none without a session). The caller holds the library lock.
std::vector<TrackRow> local_tracks_of_album(sql::Database& conn, const std::optional<Session>& session,
                                            std::string_view album_id);

// The next track of `remaining_ids` still in `tracks`, taken off the front of the list (ids of
// vanished tracks are passed over); none at the end. The caller holds the library lock.
std::optional<TrackRow> track_by_id_row(sql::Database& conn, std::vector<std::string>& remaining_ids);

}  // namespace sonvella
