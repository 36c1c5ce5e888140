#include "apps/desktop/library/merge/annotated_answers.h"

#include <unordered_map>

#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/api/artist_json.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/merge/merged_tracks.h"
#include "apps/desktop/library/merge/places.h"
#include "apps/desktop/service/service_request.h"
#include "apps/desktop/service/stored_answers.h"

namespace sonvella {
namespace {

// The array under `key` of an object; none for anything else, so a wrong shape is walked no deeper.
nlohmann::json* array_member(nlohmann::json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  const auto found = record.find(key);
  return found != record.end() && found->is_array() ? &*found : nullptr;
}

void mark_tracks(nlohmann::json& answer, const LinkIndex& index, void (*mark)(nlohmann::json&, const LinkIndex&)) {
  if (auto* tracks = array_member(answer, "tracks"))
    for (auto& track : *tracks) mark(track, index);
}

// The `member` of each id's detail, in the order of the ids; ids without a detail are skipped.
std::vector<nlohmann::json> member_of_details(sql::Database& conn, const std::vector<std::string>& ids,
                                              std::optional<nlohmann::json> (*detail_of)(sql::Database&,
                                                                                         std::string_view),
                                              const char* member) {
  std::vector<nlohmann::json> records;
  records.reserve(ids.size());
  for (const auto& id : ids) {
    const auto detail = detail_of(conn, id);
    if (!detail) continue;
    const auto found = detail->find(member);  // end() for anything but an object
    records.push_back(found != detail->end() ? *found : nlohmann::json(nullptr));
  }
  return records;
}

}  // namespace

void annotate_history(const ListingContext& context, nlohmann::json& answer) {
  const LinkIndex index = load_link_index(context);
  auto* days = array_member(answer, "days");
  if (!days) return;
  for (auto& day : *days) {
    auto* albums = array_member(day, "albums");
    if (!albums) continue;
    for (auto& entry : *albums)
      if (entry.is_object())
        if (const auto album = entry.find("album"); album != entry.end()) mark_service_album(*album, index);
  }
}

void annotate_playlist_tracks(const ListingContext& context, nlohmann::json& answer) {
  mark_tracks(answer, load_link_index(context), mark_service_track);
}

void annotate_server_album_detail(const ListingContext& context, nlohmann::json& answer) {
  const LinkIndex index = load_link_index(context);
  if (answer.is_object())
    if (const auto album = answer.find("album"); album != answer.end()) mark_service_album(*album, index);
  mark_tracks(answer, index, mark_service_track);
}

std::optional<nlohmann::json> fetch_annotated_answer(const ListingContext& context, const std::string& path_with_query,
                                                     Annotation annotate) {
  if (!context.session) return std::nullopt;
  const auto reply = server_request(context.base, "GET", path_with_query, {}, {}, &*context.session);
  if (!reply || reply->status != 200) return std::nullopt;
  auto answer = nlohmann::json::parse(reply->body, nullptr, false);
  // Parsed before it is stored: a broken 200 must not replace the last good copy kept for
  // when the service can't be reached.
  if (answer.is_discarded()) return std::nullopt;
  store_api_answer(context.app, *context.session, path_with_query, reply->body);
  annotate(context, answer);
  return answer;
}

std::optional<nlohmann::json> local_album_detail_json(const ListingContext& context, std::string_view album_id) {
  std::optional<nlohmann::json> detail;
  {
    auto hold = context.library->conn.lock();
    detail = album_detail(hold.db(), album_id);
  }
  if (!detail) return std::nullopt;
  const LinkIndex index = load_link_index(context);
  if (detail->is_object())
    if (const auto album = detail->find("album"); album != detail->end()) mark_local_album(*album, index);
  mark_tracks(*detail, index, mark_local_track);
  return detail;
}

std::vector<nlohmann::json> local_album_records(sql::Database& conn, const std::vector<std::string>& album_ids) {
  // The records the album listing keeps, when they can be had without reading every album again.
  if (auto kept = kept_album_records(conn, album_ids)) return std::move(*kept);
  // Else the album member of each album page, from one read of all the albums' rows and one look
  // at their links and stars, without the pages' track records.
  auto rows = track_rows_where_in(conn, "album_id", album_ids, RowFields::for_albums);
  const auto online = load_album_online_view(conn, &rows);
  const auto starred = starred_ids(conn);
  std::unordered_map<std::string, std::vector<TrackRow>> by_album;
  for (auto& row : rows) by_album[row.album_id].push_back(std::move(row));
  std::vector<nlohmann::json> records;
  records.reserve(album_ids.size());
  for (const auto& id : album_ids)
    if (const auto found = by_album.find(id); found != by_album.end())
      records.push_back(album_json(found->second, starred.contains(id), online ? &*online : nullptr));
  return records;
}

std::vector<nlohmann::json> local_artist_records(sql::Database& conn, const std::vector<std::string>& artist_ids) {
  return member_of_details(conn, artist_ids, artist_detail, "artist");
}

}  // namespace sonvella
