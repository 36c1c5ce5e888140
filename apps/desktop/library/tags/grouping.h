// Text rules that decide when two names are the same and how names in file and folder names are
// taken apart: the grouping key, article stripping and the name parsers. Pure; any thread.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvella {

// Unicode default full lower case of the whole text (final sigma included); invalid UTF-8 is
// read as U+FFFD.
std::string unicode_lower(std::string_view text);

// Unicode default full case folding of the whole text, for matching what the user types: "ß" and
// "ẞ" fold to "ss", so "STRASSE", "strasse" and "Straße" all match one another. Invalid UTF-8 is
// read as U+FFFD.
std::string unicode_fold(std::string_view text);

// The comparison key of a name: NFC, runs of Unicode white space collapsed to one space and
// trimmed, full lower case.
std::string fold_key(std::string_view text);

// The sort form of a name without a leading "The", "El", "La", "Los", "Las", "Le", "Les", "A" or
// "An" followed by a space; trimmed.
std::string strip_leading_article(std::string_view text);

// Equal after trimming and lower-casing both (no normalisation).
bool same_text_folded(std::string_view a, std::string_view b);

// The next part of a path text: "/" and "\" both separate (or only the given separators), parts
// are trimmed, and empty parts, "." and ".." are skipped. Advances `rest`; none when no part is left.
std::optional<std::string> next_path_part(std::string_view& rest, std::string_view separators = "/\\");
// Every part, in order.
std::vector<std::string> path_parts(std::string_view path, std::string_view separators = "/\\");

// (left, right) around the first "-" or en dash that has white space on both sides and leaves two
// non-empty pieces. Only the ends next to the dash are trimmed.
std::optional<std::pair<std::string, std::string>> split_artist_title(std::string_view text);

struct NumberedName {
  std::int64_t number;
  std::string rest;
};
// "01 Intro" -> (1, "Intro"): one to three leading digits, then the trimmed rest.
std::optional<NumberedName> leading_track_number(std::string_view text);

struct DiscTrackName {
  std::int64_t disc;
  std::int64_t track;
  std::string rest;
};
// "1-01 Intro" -> (1, 1, "Intro").
std::optional<DiscTrackName> disc_track_prefix(std::string_view text);

// Begins with one to three digits that one of the two parsers above accepts.
bool has_number_prefix(std::string_view text);

// True when every byte is ASCII.
bool is_ascii(std::string_view text);

// True for the Unicode White_Space characters.
bool is_white_space(char32_t c);

}  // namespace sonvella
