#include "apps/desktop/library/online/library_news.h"

namespace sonvella {
namespace {

// Longer lists are sent as null: the page then fetches again every entry of that kind, which
// costs less than reading thousands of ids.
constexpr std::size_t longest_named_list = 1000;

nlohmann::ordered_json named(const std::set<std::string, std::less<>>& ids, bool unnamed) {
  if (unnamed || ids.size() > longest_named_list) return nullptr;
  return nlohmann::ordered_json(ids);
}

}  // namespace

void LibraryNews::add_track(std::string_view track_id, std::string_view local_album, std::string_view online_album) {
  tracks_.emplace(track_id);
  for (const auto album : {local_album, online_album})
    if (!album.empty()) albums_.emplace(album);
}

void LibraryNews::add_album(std::string_view album_id) {
  if (!album_id.empty()) albums_.emplace(album_id);
  unnamed_tracks_ = true;
}

void LibraryNews::merge(LibraryNews&& other) {
  tracks_.merge(other.tracks_);
  albums_.merge(other.albums_);
  unnamed_tracks_ = unnamed_tracks_ || other.unnamed_tracks_;
}

nlohmann::ordered_json LibraryNews::payload() const {
  return {{"tracks", named(tracks_, unnamed_tracks_)}, {"albums", named(albums_, false)}};
}

}  // namespace sonvella
