// The album list of the library page: the online library's albums and the local albums in one
// list, each with its place, filtered, sorted and cut to the requested length.
#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/api_shared.h"

namespace sonvella {

// {"albums": [...]} for GET /api/library/albums with the page's query; never fails. Takes the
// library lock for its reads only and asks the service without holding it.
nlohmann::json merged_albums(const ListingContext& context, const std::optional<std::string>& query);

}  // namespace sonvella
