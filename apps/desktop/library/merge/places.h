// Where each listed album and track is: "computer", "kestle" or "both", from the request's link
// index; and the covers local albums borrow from the online albums they are linked to.
#pragma once
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/api_shared.h"

namespace sonvella {

// At least as many distinct online tracks linked as the album's non-negative integer `trackCount`.
bool album_fully_linked(const LinkIndex& index, const nlohmann::json& album);

void mark_service_album(nlohmann::json& album, const LinkIndex& index);
void mark_service_track(nlohmann::json& track, const LinkIndex& index);
void mark_local_album(nlohmann::json& album, const LinkIndex& index);
void mark_local_track(nlohmann::json& track, const LinkIndex& index);

// Records which online albums have a cover (`hasArt` true) in the latest answer that showed them.
void remember_album_art_flags(const std::vector<nlohmann::json>& albums);

// True when the record (album or track) has no genre filter to pass or its trimmed, lower-cased
// `genre` text equals the filter.
bool genre_matches(const nlohmann::json& record, const std::optional<std::string>& filter);

// Every local album record that passes the genre filter, marked with its place. Takes the library
// lock for the read only.
std::vector<nlohmann::json> local_albums_filtered(const ListingContext& context, const LinkIndex& index,
                                                  const std::optional<std::string>& genre);

}  // namespace sonvella
