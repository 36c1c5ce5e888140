/*
 * Turns a listing request's query string into the place, genre, search words and numbers that
 * narrow it, each function parsing for itself, so call order doesn't matter.
 */
#include "apps/desktop/library/merge/listing_query.h"

#include "apps/desktop/library/api/api_shared.h"
#include "apps/desktop/library/tags/grouping.h"
#include "common/numbers.h"
#include "common/text.h"

namespace sonvella {

PlaceFilter place_filter(const std::optional<std::string>& query) {
  const auto place = parse_query_string(query, "place");
  // `from=computer` wins over any `place`, even one naming another filter.
  if (place == "computer" || parse_query_string(query, "from") == "computer") return PlaceFilter::computer;
  if (place == "kestle") return PlaceFilter::kestle;
  // A missing or unknown place filters nothing.
  return PlaceFilter::all;
}

bool household_listing(const std::optional<std::string>& query) {
  return parse_query_string(query, "from") == "household";
}

std::optional<std::string> genre_filter(const std::optional<std::string>& query) {
  const auto genre = parse_query_string(query, "genre");
  if (!genre) return std::nullopt;
  std::string filter = unicode_lower(trim_unicode_space(*genre));
  // A blank genre counts as no filter.
  if (filter.empty()) return std::nullopt;
  return filter;
}

std::vector<std::string> query_words(const std::optional<std::string>& query) {
  std::vector<std::string> words;
  const auto q = parse_query_string(query, "q");
  if (!q) return words;
  // Decoded to whole characters, so that spaces of several bytes split words too.
  const std::u32string text = decode_utf8_lossy(unicode_fold(*q));
  std::u32string word;
  for (const char32_t c : text) {
    if (is_unicode_space(c)) {
      // Runs of spaces add no empty words.
      if (!word.empty()) words.push_back(encode_utf8(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  // The last word has no space after it: without this, "foo bar" would lose "bar".
  if (!word.empty()) words.push_back(encode_utf8(word));
  return words;
}

std::optional<std::uint64_t> unsigned_number(const std::optional<std::string>& text) {
  // Missing text gives none, distinct from 0.
  if (!text) return std::nullopt;
  return parse_u64(*text);
}

}  // namespace sonvella
