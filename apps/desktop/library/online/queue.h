// The per-account upload queue (table `outbox`): adding tracks, the row operations that the album
// upload and the commands share, and the notice that the queue or the links changed. No operation
// reports a database failure: a write that fails changes nothing, a read that fails gives nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/library/database/sqlite.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

class App;
struct Library;
struct Selection;

// One waiting queue row with its track.
struct WaitingUpload {
  TrackRow track;
  std::string convert;
  std::optional<std::string> decision;
  std::optional<std::string> upload_url;
  std::optional<std::string> upload_sha256;  // the file's SHA-256 the stored upload was made for
};

// Adds a 'waiting' row with `convert` (stored as given) for each track that is neither linked,
// missing nor a placeholder and has no row yet; answers the rows added. The caller holds the
// library lock.
std::uint64_t queue_tracks(sql::Database& conn, const Session& session, const std::vector<TrackRow>& tracks,
                           std::string_view convert);

// The same for the tracks `selection_tracks` names (Selection), done inside the database: one
// INSERT … SELECT per part of the selection, all in one transaction, so a whole library is queued
// without reading its rows out. Answers the rows added; 0 when the transaction fails (nothing is
// kept). The caller holds the library lock.
std::uint64_t queue_selection(sql::Database& conn, const Session& session, const Selection& selection,
                              std::string_view convert);

// The track ids of the account's rows in any state. The caller holds the library lock.
std::set<std::string> queued_track_ids(sql::Database& conn, const Session& session);

// Whether the track has a row in any state (false on a database failure). Takes the library lock.
bool still_queued(Library& library, const Session& session, std::string_view track_id);

// Sets the row's state and error (none: NULL). Takes the library lock.
void set_outbox_state(Library& library, const Session& session, std::string_view track_id, std::string_view state,
                      const std::optional<std::string>& error);

// The track's row when it is 'waiting'; none otherwise. The caller holds the library lock.
std::optional<WaitingUpload> waiting_upload_row(sql::Database& conn, const Session& session, TrackRow track);

// Empties the listings' cache of service answers and emits "online". Call without the library lock.
void notify_online_changed(App& app);

// The four convert values: "keep", "flac", "aac", "mp3", byte for byte.
bool is_convert_value(std::string_view text);

}  // namespace sonvella
