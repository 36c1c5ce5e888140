// The options of the merged listings, read from the page's query: the place filter, the household
// listing, the genre filter, search words, and unsigned numbers for limits and offsets.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sonvella {

enum class PlaceFilter { all, computer, kestle };

// place=computer, else from=computer, gives computer; else place=kestle gives kestle; else all.
PlaceFilter place_filter(const std::optional<std::string>& query);
// from=household.
bool household_listing(const std::optional<std::string>& query);
// `genre` trimmed and lower-cased; none when absent or blank.
std::optional<std::string> genre_filter(const std::optional<std::string>& query);
// `q` case-folded and split at white space.
std::vector<std::string> query_words(const std::optional<std::string>& query);
// An optional "+" and decimal digits up to 18446744073709551615; anything else is none.
std::optional<std::uint64_t> unsigned_number(const std::optional<std::string>& text);

}  // namespace sonvella
