// The genre list of the library page: every genre of the online library and of the local albums,
// one entry per genre whatever its letter case, with the number of albums in it.
#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/api_shared.h"

namespace sonvella {

// {"genres": [{"albumCount", "name"}…]} for GET /api/library/genres with the page's query, in the
// genre name order; never fails. Asks the service first, without any lock, then holds the library
// lock while it reads and counts the local albums.
nlohmann::json merged_genres(const ListingContext& context, const std::optional<std::string>& query);

}  // namespace sonvella
