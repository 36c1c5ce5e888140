#include "apps/desktop/library/merge/merged_genres.h"

#include <limits>
#include <unordered_map>

#include "apps/desktop/library/api/album_json.h"
#include "apps/desktop/library/database/library_state.h"
#include "apps/desktop/library/merge/listing_query.h"
#include "apps/desktop/library/merge/service_answers.h"
#include "apps/desktop/library/merge/sort_orders.h"
#include "apps/desktop/library/tags/grouping.h"
#include "common/json_integer.h"
#include "common/text.h"

namespace sonvella {
namespace {

struct GenreCount {
  std::string name;  // as shown
  std::uint64_t albums = 0;
};
// Keyed by the trimmed, lower-cased name, so that letter case never makes two entries.
using GenreCounts = std::unordered_map<std::string, GenreCount>;

std::string genre_key(std::string_view name) { return unicode_lower(trim_unicode_space(name)); }

// A non-negative JSON integer; anything else counts as no albums.
std::uint64_t album_count(const nlohmann::json& entry) {
  const auto count = entry.find("albumCount");
  if (count == entry.end()) return 0;
  return json_integer<std::uint64_t>(*count).value_or(0);
}

// The service's own count stands as given: a later entry of the same genre replaces an earlier one.
void count_service_genres(const nlohmann::json& answer, GenreCounts& counts) {
  if (!answer.is_object()) return;
  const auto genres = answer.find("genres");
  if (genres == answer.end() || !genres->is_array()) return;
  for (const auto& entry : *genres) {
    if (!entry.is_object()) continue;
    const auto name = entry.find("name");
    std::string shown = name != entry.end() && name->is_string() ? name->get<std::string>() : std::string();
    std::string key = genre_key(shown);
    counts.insert_or_assign(std::move(key), GenreCount{std::move(shown), album_count(entry)});
  }
}

// Every local album adds one to its genre; a wholly online album is already in the service's count
// when the service's genres are listed too.
void count_local_albums(const std::vector<nlohmann::json>& albums, bool skip_wholly_online, GenreCounts& counts) {
  for (const auto& album : albums) {
    if (!album.is_object()) continue;
    if (skip_wholly_online)
      if (const auto online = album.find("online"); online != album.end() && *online == "all") continue;
    const auto genre = album.find("genre");
    if (genre == album.end() || !genre->is_string()) continue;
    const std::string_view trimmed = trim_unicode_space(genre->get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    auto [entry, added] = counts.try_emplace(unicode_lower(trimmed), GenreCount{std::string(trimmed), 0});
    // A service count near the top of the range stays there instead of wrapping to nothing.
    if (entry->second.albums != std::numeric_limits<std::uint64_t>::max()) ++entry->second.albums;
  }
}

}  // namespace

nlohmann::json merged_genres(const ListingContext& context, const std::optional<std::string>& query) {
  const PlaceFilter place = place_filter(query);
  GenreCounts counts;
  if (place != PlaceFilter::computer)
    if (const auto answer = fetch_server_json(context, server_path_with_query("/api/library/genres", query, {})))
      count_service_genres(*answer, counts);

  if (!household_listing(query) && place != PlaceFilter::kestle) {
    auto hold = context.library->conn.lock();
    count_local_albums(album_summaries(hold.db()), place == PlaceFilter::all, counts);
  }

  std::vector<nlohmann::json> entries;
  entries.reserve(counts.size());
  for (auto& [key, count] : counts)
    entries.push_back(nlohmann::json{{"albumCount", count.albums}, {"name", std::move(count.name)}});
  sort_genre_entries(entries);
  return nlohmann::json{{"genres", std::move(entries)}};
}

}  // namespace sonvella
