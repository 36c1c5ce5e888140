/*
 * Turns a JSON value into a Selection, and a Selection into track rows. The value is taken as a
 * list of fields by position or as an object by name, and the first wrong field ends the reading
 * with a sentence that names the trouble. selection_tracks then queries part by part: everything
 * at once, or the folder followed by each album.
 */
#include "apps/desktop/library/online/selection.h"

#include <iterator>

#include "apps/desktop/library/api/album_order.h"

namespace sonvella {
namespace {

std::expected<std::vector<std::string>, std::string> read_albums(const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(std::string("albums must be a list of texts"));
  std::vector<std::string> albums;
  for (const auto& id : value) {
    // One wrong element refuses the whole list; an empty list is accepted.
    if (!id.is_string()) return std::unexpected(std::string("albums must be a list of texts"));
    albums.push_back(id.get<std::string>());
  }
  return albums;
}

std::expected<std::optional<std::string>, std::string> read_folder(const nlohmann::json& value) {
  // null is a valid value that means no folder, as distinct from the error for a wrong type.
  if (value.is_null()) return std::optional<std::string>();
  if (!value.is_string()) return std::unexpected(std::string("folder must be a text or null"));
  return std::optional(value.get<std::string>());
}

}  // namespace

std::expected<Selection, std::string> read_selection(const nlohmann::json& value) {
  Selection selection;
  if (value.is_array()) {
    // The positions are albums, folder and all, and only the last may be left out: [["a"], null]
    // gives one album, no folder and all false. The size is tested first because the fields are
    // then taken by index.
    if (value.size() < 2 || value.size() > 3) return std::unexpected(std::string("a selection has two or three fields"));
    auto albums = read_albums(value[0]);
    if (!albums) return std::unexpected(albums.error());
    auto folder = read_folder(value[1]);
    if (!folder) return std::unexpected(folder.error());
    if (value.size() == 3 && !value[2].is_boolean()) return std::unexpected(std::string("all must be true or false"));
    return Selection{std::move(*albums), std::move(*folder), value.size() == 3 && value[2].get<bool>()};
  }
  if (!value.is_object()) return std::unexpected(std::string("a selection is an object"));
  // In an object each field may be absent and then keeps the value of a fresh Selection; other
  // keys are ignored.
  if (const auto albums = value.find("albums"); albums != value.end()) {
    auto read = read_albums(*albums);
    if (!read) return std::unexpected(read.error());
    selection.albums = std::move(*read);
  }
  if (const auto folder = value.find("folder"); folder != value.end()) {
    auto read = read_folder(*folder);
    if (!read) return std::unexpected(read.error());
    selection.folder = std::move(*read);
  }
  if (const auto all = value.find("all"); all != value.end()) {
    if (!all->is_boolean()) return std::unexpected(std::string("all must be true or false"));
    selection.all = all->get<bool>();
  }
  return selection;
}

std::vector<TrackRow> selection_tracks(sql::Database& conn, const Selection& selection, RowFields fields) {
  if (selection.all) return query_tracks(conn, "", {}, fields);
  std::vector<TrackRow> tracks;
  if (selection.folder) tracks = query_tracks(conn, "WHERE folder = ?1", {*selection.folder}, fields);
  for (const auto& album : selection.albums) {
    auto rows = query_tracks(conn, "WHERE album_id = ?1", {album}, fields);
    // Only album rows are sorted here; folder rows and those of all keep the order query_tracks
    // gives them.
    sort_track_rows_in_album_order(rows);
    tracks.insert(tracks.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  }
  return tracks;
}

}  // namespace sonvella
