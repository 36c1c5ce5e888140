// Members of the records the listings pass along (the service's albums, tracks and artists, and
// our own), read leniently: a member of another type counts as absent, and so does any member of
// something that isn't an object.
#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace sonvella {

// The text of the member; null when it is absent or not text.
const std::string* text_member(const nlohmann::json& record, const char* name);
// The same as a copy; empty when there is none.
std::string text_or_empty(const nlohmann::json& record, const char* name);

// A household member's record: its `owner` is set (not absent, not null).
bool owned_by_someone_else(const nlohmann::json& record);

}  // namespace sonvella
