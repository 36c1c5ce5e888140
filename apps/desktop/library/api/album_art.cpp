/*
 * Answers requests for the cover of a local album or track. The rows of the id are read under the
 * library lock, then their files are searched without it, first for embedded pictures and then for
 * a cover file in the folder. When neither gives a cover, the linked online album's picture is
 * requested from the service with the caller's session. local_art_reply ties these steps together
 * and sets the caching that suits each source.
 */
#include "apps/desktop/library/api/album_art.h"


#include "apps/desktop/library/api/album_order.h"
#include "apps/desktop/library/api/api_shared.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/database/local_ids.h"
#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/tags/folder_cover.h"
#include "apps/desktop/library/tags/taglib_adapter.h"
#include "apps/desktop/service/account.h"
#include "apps/desktop/service/service_request.h"

namespace sonvella {
namespace {

std::string mime_of_declared(const std::optional<std::string>& declared) {
  if (!declared) return "image/jpeg";
  return *declared;
}

// Goes through the rows in the order given and stops at the first file that yields a picture.
// Missing files and placeholders are never opened, and a file that can't be read just passes the
// turn to the next row.
std::optional<Cover> embedded_cover(const std::vector<TrackRow>& rows) {
  for (const auto& row : rows) {
    if (!row.has_art || row.missing || row.placeholder) continue;
    auto pictures = read_embedded_pictures(path_from_stored_text(row.path));
    if (!pictures || pictures->empty()) continue;
    auto chosen = pictures->begin();
    for (auto it = pictures->begin(); it != pictures->end(); ++it) {
      // Picture type 3 is the front cover in ID3 and FLAC tags; without one, the file's first
      // picture stays chosen.
      if (it->type == 3) {
        chosen = it;
        break;
      }
    }
    return Cover{std::move(chosen->data), mime_of_declared(chosen->mime_type), false};
  }
  return std::nullopt;
}

}  // namespace

// Judges by the leading bytes, not the file's name. A WEBP file starts with RIFF and a four-byte
// size, so its mark stands at offset 8; bytes too short to tell count as JPEG.
std::string_view cover_file_mime_type(std::string_view bytes) {
  if (bytes.size() < 4) return "image/jpeg";
  if (bytes.starts_with("\x89PNG")) return "image/png";
  if (bytes.size() < 13) return "image/jpeg";
  if (bytes.substr(8, 4) == "WEBP") return "image/webp";
  return "image/jpeg";
}

std::vector<TrackRow> cover_rows(sql::Database& conn, std::string_view id) {
  // A track id finds at most its own row and needs no sorting; any other id is taken as an
  // album's. An unknown id gives no rows, and so no cover.
  if (id.size() > 3 && id.starts_with(track_id_prefix)) return query_tracks(conn, "WHERE id = ?1", {std::string(id)});
  auto rows = query_tracks(conn, "WHERE album_id = ?1", {std::string(id)});
  sort_track_rows_in_album_order(rows);
  return rows;
}

std::optional<Cover> cover_of_rows(const std::vector<TrackRow>& rows) {
  // File reads can be slow, so they mustn't happen while the caller holds the library lock.
  expect_library_lock_free();
  if (rows.empty()) return std::nullopt;
  if (auto cover = embedded_cover(rows)) return cover;
  for (const auto& row : rows) {
    // Placeholders aren't skipped here, unlike in embedded_cover: only the folder of the path is
    // needed, not the file's contents.
    if (row.missing) continue;
    // Only the first present track's folder is searched.
    const auto file = find_folder_cover(path_from_stored_text(row.path));
    if (!file) return std::nullopt;
    auto bytes = read_folder_cover(*file);
    if (!bytes) return std::nullopt;
    // Worked out before the bytes are moved into the cover on the next line.
    const std::string mime(cover_file_mime_type(*bytes));
    return Cover{std::move(*bytes), mime, true};
  }
  return std::nullopt;
}

std::optional<Cover> local_album_cover(Library& library, std::string_view id) {
  std::vector<TrackRow> rows;
  {
    // The inner block ends the hold before cover_of_rows, which expects the lock to be free.
    auto hold = library.conn.lock();
    rows = cover_rows(hold.db(), id);
  }
  return cover_of_rows(rows);
}

std::optional<LocalReply> local_album_art(Library& library, std::string_view id, const std::optional<std::string>& query,
                                          const std::string& base, const std::optional<Session>& session) {
  if (!session) return std::nullopt;
  std::string online_album;
  {
    auto hold = library.conn.lock();
    // One linked track is enough to name the online album; links without an album id are left out,
    // since no picture could be requested for them.
    auto statement = hold->prepare(
        "SELECT l.server_album_id FROM links l JOIN tracks t ON t.id = l.track_id\n"
        "WHERE l.account = ?1 AND t.album_id = ?2 AND l.server_album_id != '' LIMIT 1");
    if (!statement) return std::nullopt;
    statement->bind(1, account_key(*session)).bind(2, id);
    const auto stepped = statement->step();
    if (!stepped || !*stepped) return std::nullopt;
    // Copied out so that the statement and the lock are gone before the network request below.
    online_album = statement->text(0);
  }
  // The page's size is passed on as text, unchecked here but encoded, so it stays a single query
  // value.
  const std::string size = parse_query_string(query, "size").value_or("512");
  const auto answer = server_request(base, "GET",
                                     "/api/art/" + encode_path_segment(online_album) + "?size=" + encode_path_segment(size),
                                     {}, {}, &*session);
  if (!answer || answer->status != 200) return std::nullopt;
  LocalReply reply;
  reply.headers.emplace_back("content-type", answer->header("content-type").value_or("image/jpeg"));
  reply.headers.emplace_back("cache-control", "private, max-age=60");
  reply.body = answer->body;
  return reply;
}

LocalReply local_art_reply(Library& library, std::string_view id, const std::optional<std::string>& query,
                           const std::string& base, const std::optional<Session>& session) {
  if (auto cover = local_album_cover(library, id)) {
    LocalReply reply;
    reply.headers.emplace_back("content-type", cover->mime_type);
    // Embedded art changes only with its file, whose time is the address's version; a cover file
    // can be replaced without that, so it is checked again each time.
    reply.headers.emplace_back("cache-control", cover->from_folder_file ? "private, no-cache"
                                                                        : "private, max-age=31536000, immutable");
    reply.body = std::move(cover->data);
    return reply;
  }
  // Reached only without a local cover, so an album with its own picture causes no request to the
  // service.
  if (auto reply = local_album_art(library, id, query, base, session)) return std::move(*reply);
  return not_in_your_folders();
}

}  // namespace sonvella
