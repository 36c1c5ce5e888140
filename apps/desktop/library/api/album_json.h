// The JSON records of local albums (a local album is the set of tracks sharing one `album_id`):
// `LocalAlbumJson` with its online state for the signed-in account, the album page, all album
// summaries, the starred ids, and the session of the latest local API request that records read.
#pragma once
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/links.h"
#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

// The session of the latest local API request (none at start). Has its own lock, held only to
// copy or replace the value; never cleared at sign-out, only overwritten by the next request.
void set_latest_request_session(const std::optional<Session>& session);
std::optional<Session> latest_request_session();

// The local album the upload worker is working on, when it works. Putting music online installs
// the source; until then no album is being sent. The source takes the upload status lock itself.
void set_upload_album_source(std::function<std::optional<std::string>()> source);

// What a record needs to know about the account: read once per call that builds records, never
// once per album or track.
struct AlbumOnlineView {
  std::unordered_map<std::string, LinkRow> links;  // by local track id
  std::unordered_map<std::string, std::pair<std::string, std::optional<std::string>>> outbox;  // state, error
  std::optional<std::string> album_being_sent;
};
// None without a session in `latest_request_session`. With `only`, just those tracks' links and
// queue rows are read (one album's page needn't read the whole account). The caller holds the
// library lock.
std::optional<AlbumOnlineView> load_album_online_view(sql::Database& conn, const std::vector<TrackRow>* only = nullptr);

// All functions below: the caller holds the library lock.

// `LocalAlbumJson` of the rows (any order, at least one), starred as told.
nlohmann::json album_json(sql::Database& conn, const std::vector<TrackRow>& rows, bool starred);
// The same with an account view read beforehand (none: signed out, no online keys).
nlohmann::json album_json(const std::vector<TrackRow>& rows, bool starred, const AlbumOnlineView* online);
nlohmann::json album_json(const std::vector<std::reference_wrapper<const TrackRow>>& rows, bool starred,
                          const AlbumOnlineView* online);

// {"album", "tracks", "savingFiles": 0}, or none when no track has that album id.
std::optional<nlohmann::json> album_detail(sql::Database& conn, std::string_view album_id);
// The album's rows in album order; empty when there are none.
std::vector<TrackRow> album_track_rows(sql::Database& conn, std::string_view album_id);
// One record per distinct `album_id` of all tracks, in no particular order. Kept between calls:
// after a change of the stars, or updates and deletions of a few tracks, only what changed is made
// again; after any other change of the database, account or album being sent, every album is read
// again. Copied for each caller.
std::vector<nlohmann::json> album_summaries(sql::Database& conn);
// The records `album_summaries` holds for these album ids, in the order of the ids (ids without
// tracks left out), when the kept records stand or can be brought up to date that way; none when
// every album would have to be read again (the caller then reads the albums' own rows).
std::optional<std::vector<nlohmann::json>> kept_album_records(sql::Database& conn,
                                                              const std::vector<std::string>& album_ids);

// The ids in `stars`; empty when the query can't run.
std::set<std::string, std::less<>> starred_ids(sql::Database& conn);
// Stars or unstars a local id; "Not a local id" for any other id, else the database's own text.
std::expected<void, std::string> set_star(sql::Database& conn, std::string_view id, bool starred);

}  // namespace sonvella
