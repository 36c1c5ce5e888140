// Covers of local albums and tracks: the embedded picture of the album's files, else a cover file
// in the album's folder, else the cover of the linked online album fetched from the service.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/service/local_reply.h"
#include "apps/desktop/service/session.h"

namespace sonvella {

struct Library;

struct Cover {
  std::string data;
  std::string mime_type;
  // A cover file beside the music: the tracks' versions don't change when it is replaced.
  bool from_folder_file = false;
};

// The rows a cover is looked for in: the track of a "loct" id, else the album's tracks in album
// order. The caller holds the library lock.
std::vector<TrackRow> cover_rows(sql::Database& conn, std::string_view id);
// The cover of those rows: the first usable embedded picture (front cover preferred), else the
// folder cover of the first row that isn't missing. Reads files: never under the library lock.
std::optional<Cover> cover_of_rows(const std::vector<TrackRow>& rows);

// Holds the library lock only for reading the rows, then reads the files without it.
std::optional<Cover> local_album_cover(Library& library, std::string_view id);

// The linked online album's cover from the service (200, cached 60 s), or none: signed out, no
// link, or the service didn't answer 200. Takes the library lock only for the link lookup.
std::optional<LocalReply> local_album_art(Library& library, std::string_view id, const std::optional<std::string>& query,
                                          const std::string& base, const std::optional<Session>& session);

// "image/png" for PNG bytes, "image/webp" for WEBP, else "image/jpeg".
std::string_view cover_file_mime_type(std::string_view bytes);

// The whole art answer for a local id: the local cover, the linked online cover, else 404.
LocalReply local_art_reply(Library& library, std::string_view id, const std::optional<std::string>& query,
                           const std::string& base, const std::optional<Session>& session);

}  // namespace sonvella
