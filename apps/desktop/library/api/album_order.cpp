/*
 * Puts track rows into album or path order and album records into year order. The track sorts
 * compare rows directly, while the year sort first takes one key per record, sorts the keys with
 * their indexes and then moves the records into place. Ties keep their incoming order.
 */
#include "apps/desktop/library/api/album_order.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "common/json_integer.h"

namespace sonvella {

bool precedes_in_album_order(const TrackRow& a, const TrackRow& b) {
  const auto key = [](const TrackRow& row) {
    // The path is viewed, not copied, and decides only when disc and track are equal. An
    // unnumbered track follows track 12 but precedes track 10000.
    return std::tuple(row.disc_no.value_or(1), row.track_no.value_or(9999), std::string_view(row.path));
  };
  return key(a) < key(b);
}

void sort_track_rows_in_album_order(std::vector<TrackRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), precedes_in_album_order);
}

void sort_track_refs_in_album_order(std::vector<std::reference_wrapper<const TrackRow>>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TrackRow& a, const TrackRow& b) { return precedes_in_album_order(a, b); });
}

void sort_track_rows_by_path(std::vector<TrackRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const TrackRow& a, const TrackRow& b) { return std::string_view(a.path) < std::string_view(b.path); });
}

void sort_albums_by_year(std::vector<nlohmann::json>& albums) {
  // Computed once per record; a record without a usable year takes a key after every real year.
  std::vector<std::pair<std::pair<bool, std::int64_t>, std::size_t>> keys;
  keys.reserve(albums.size());
  for (std::size_t i = 0; i < albums.size(); ++i) {
    const auto found = albums[i].is_object() ? albums[i].find("year") : albums[i].end();
    // The leading true sorts after false, so even a real year equal to the maximum precedes a
    // missing one.
    std::pair<bool, std::int64_t> key{true, std::numeric_limits<std::int64_t>::max()};
    // A year that is no whole number in the signed range counts as none.
    if (found != albums[i].end())
      if (const auto year = json_integer<std::int64_t>(*found)) key = {false, *year};
    keys.push_back({key, i});
  }
  // Years 1999, none, 1987 give the index order 2, 0, 1; the index itself is not compared.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<nlohmann::json> sorted;
  sorted.reserve(albums.size());
  for (const auto& [key, index] : keys) sorted.push_back(std::move(albums[index]));
  albums = std::move(sorted);
}

}  // namespace sonvella
