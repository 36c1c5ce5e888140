// The tag writer: puts one `TagEdit` into the primary tag of one audio file (ID3v2 for MP3, WAV
// and AIFF; Vorbis comments for FLAC and the Ogg formats; the MP4 item list; APE), under the keys
// the tag reader reads back. Other tags of the file (an MP3's ID3v1, a WAV's INFO list) stay as
// they are, and so do comment frames with a description.
#pragma once
#include <expected>
#include <filesystem>
#include <string>

#include "apps/desktop/library/edit/tag_edit.h"

namespace sonvella {

// Rewrites the file in place; a failure's sentence otherwise (what was saved before the failure
// stays: the safe edit gives it a temporary copy). Any thread; takes no lock, shares nothing.
std::expected<void, std::string> write_tags(const std::filesystem::path& path, const TagEdit& edit);

// The year a recording date becomes: the year, then the old text after its first four bytes when
// those are four ASCII digits ("2001-05-03" -> "1999-05-03"); the year alone otherwise. Pure.
std::string date_with_year(std::string_view old_date, std::uint32_t year);

// A number keeping the total of the old text ("3/12" -> "7/12"); the number alone otherwise. Pure.
std::string number_with_total(std::string_view old_text, std::uint32_t number);

}  // namespace sonvella
