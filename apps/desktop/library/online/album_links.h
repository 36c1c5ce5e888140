// The links of a local album to its online copy, as the local library API's changes use them: the
// online album every track of an album is linked to, and forgetting the links of an online album
// the service deleted.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

struct Library;

// The online album id all the rows' tracks are linked to in the session's account; none without a
// session or rows, when a track has no link or a link no album, or when the links name two albums.
// The caller holds the library lock.
std::optional<std::string> shared_online_album_id(sql::Database& db, const std::optional<Session>& session,
                                                  const std::vector<TrackRow>& rows);

// Deletes the session's account's links to that online album; failures are ignored. Takes the
// library lock.
void unlink_online_album(Library& library, const std::optional<Session>& session, std::string_view online_album_id);

}  // namespace sonvella
