// Tag edits of local albums and tracks: the request bodies of an album edit, a track edit and a new
// cover, their checks and messages, and the rules that turn them into one `TagEdit` per file for
// the safe tag edit.
#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "apps/desktop/library/api/track_query.h"
#include "apps/desktop/library/edit/tag_edit.h"

namespace sonvella {

struct Library;

// The "tags" member of an edit body.
struct ParsedEditTags {
  std::vector<ExtraTagChange> extra;
  FieldChange<bool> compilation;
  FieldChange<std::uint32_t> original_year;
};

// Keys visited in byte order; the first that fails gives its message ("tags must be an object",
// "{key} must be text", "{key} is too long (at most 500 characters)", "{key} isn't one of an
// album's tags" / "... a song's tags", "originalYear must be a year", "compilation must be true or
// false"). Pure.
std::expected<ParsedEditTags, std::string> parse_edit_tags(const nlohmann::json& body, bool song);

// Missing or not text: Keep; null: Clear; text trimmed, Clear when blank, else Set. Pure.
FieldChange<std::string> text_change(const nlohmann::json& object, std::string_view key);
// An integer from 1 to 9999: Set; null: Clear; anything else: Keep. Pure.
FieldChange<std::uint32_t> number_change(const nlohmann::json& object, std::string_view key);

// The functions below take the library lock only to read rows and never hold it while writing;
// the caller holds neither lock. Failures are sentences for the page.

// The album id its first track has after the edit.
std::expected<std::string, std::string> edit_album_tags(Library& library, std::string_view album_id,
                                                        const nlohmann::json& body);
std::expected<void, std::string> edit_track_tags(Library& library, std::string_view track_id,
                                                 const nlohmann::json& body);
// 100 to 26,214,400 bytes, else "That image can't be used". The bytes are shared by every file.
std::expected<void, std::string> set_album_art(Library& library, std::string_view album_id, std::string image);

// The track's `album_id`, empty when it can't be read. Takes the library lock.
std::string album_id_of_track(Library& library, std::string_view track_id);

// The album's rows in album order (empty when there are none). Takes the library lock.
std::vector<TrackRow> album_rows(Library& library, std::string_view album_id);

}  // namespace sonvella
