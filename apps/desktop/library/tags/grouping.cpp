/*
 * Compares names and takes them apart as UTF-8 text. Lower-casing, case folding and the grouping
 * key take a byte-wise path for pure ASCII and go through ICU for the rest. The parsers that look
 * for white space decode whole code points, so that spaces of several bytes count too. Functions
 * that may find nothing return an empty optional rather than a partial result, and no state is
 * kept between calls.
 */
#include "apps/desktop/library/tags/grouping.h"

#include <unicode/normalizer2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>

#include "common/text.h"

namespace sonvella {
namespace {

// Counts the run of ASCII digits that starts at `from`; a start at or past the end gives 0.
std::size_t count_digits(std::string_view text, std::size_t from = 0) {
  std::size_t n = 0;
  while (from + n < text.size() && is_ascii_digit(text[from + n])) ++n;
  return n;
}

// Expects digits only and does not check for overflow. The parsers below pass at most three
// digits, so the value stays within 0 to 999.
std::int64_t digits_value(std::string_view digits) {
  std::int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Decodes the code point at `i` (U+FFFD for a malformed byte) and advances.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  UChar32 c;
  std::int32_t at = static_cast<std::int32_t>(i);
  // U8_NEXT moves `at` forward by at least one byte even on malformed input, which is what lets
  // the loops built on this function end. It reads at `at` first, so `i` must be below the text's
  // size.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), at, static_cast<std::int32_t>(text.size()), c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Leading white space removed.
std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Decoding advances a copy, so `i` still marks the start of the first character that is not
    // white space when the loop breaks.
    std::size_t next = i;
    if (!is_white_space(next_code_point(text, next))) break;
    i = next;
  }
  return text.substr(i);
}

// Trailing white space removed.
std::string_view trim_end(std::string_view text) {
  // The text is walked forwards and `end` remembers the byte after the last character that is not
  // white space. Text of white space only leaves it at 0 and gives an empty view.
  std::size_t end = 0, i = 0;
  while (i < text.size()) {
    const char32_t c = next_code_point(text, i);
    if (!is_white_space(c)) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_unicode_space(text); }

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

icu::UnicodeString from_utf8(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_ascii(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string unicode_lower(std::string_view text) {
  // Most names are ASCII, whose full lower case is its ASCII lower case.
  if (is_ascii(text)) return ascii_lower(text);
  auto unicode = from_utf8(text);
  // The root locale keeps the result independent of the user's language; under Turkish rules "I"
  // would become a dotless i and differ from the ASCII path.
  unicode.toLower(icu::Locale::getRoot());
  return to_utf8(unicode);
}

std::string unicode_fold(std::string_view text) {
  // ASCII folds to its ASCII lower case.
  if (is_ascii(text)) return ascii_lower(text);
  auto unicode = from_utf8(text);
  unicode.foldCase(U_FOLD_CASE_DEFAULT);
  return to_utf8(unicode);
}

std::string fold_key(std::string_view text) {
  // ASCII text is already in NFC and its white space is ASCII: one pass does it all.
  if (is_ascii(text)) {
    std::string key;
    key.reserve(text.size());
    // A space is owed, not written, until the next visible character. "  The   Wall " becomes "the
    // wall": the leading run is dropped because the key is still empty, the middle run gives one
    // space, and the trailing run is never paid out.
    bool pending_space = false;
    for (const char c : text) {
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        pending_space = !key.empty();
        continue;
      }
      if (pending_space) key += ' ';
      pending_space = false;
      key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return key;
  }
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns this shared instance, so it must not be deleted.
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  std::string normalised;
  if (U_SUCCESS(status)) {
    const auto composed = nfc->normalize(from_utf8(text), status);
    if (U_SUCCESS(status)) normalised = to_utf8(composed);
  }
  // Without normalisation a key is still built. The round trip through UTF-16 replaces malformed
  // bytes with U+FFFD, as the normal path does.
  if (U_FAILURE(status)) normalised = to_utf8(from_utf8(text));

  std::string joined;
  joined.reserve(normalised.size());
  bool pending_space = false;
  for (std::size_t i = 0; i < normalised.size();) {
    const std::size_t at = i;
    const char32_t c = next_code_point(normalised, i);
    if (is_white_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined += ' ';
    pending_space = false;
    joined.append(normalised, at, i - at);
  }
  // Lower-casing comes last and takes the whole text, because the form of a final sigma depends on
  // the letters around it.
  return unicode_lower(joined);
}

std::string strip_leading_article(std::string_view text) {
  const std::string_view trimmed = trim(text);
  const std::string lowered = unicode_lower(trimmed);
  static constexpr std::array<std::string_view, 9> prefixes = {"the ", "el ", "la ", "los ", "las ",
                                                               "le ",  "les ", "a ", "an "};
  for (const auto prefix : prefixes) {
    // The length of the prefix also fits the unlowered text, since no non-ASCII character
    // lower-cases into the letters used here. The space in each prefix keeps "Theory" whole, and a
    // lone "The" stays because trimming has removed any space after it. Only one article goes:
    // "The A Team" gives "A Team".
    if (trimmed.size() > prefix.size() && lowered.starts_with(prefix))
      return std::string(trim(trimmed.substr(prefix.size())));
  }
  return std::string(trimmed);
}

bool same_text_folded(std::string_view a, std::string_view b) {
  return unicode_lower(trim(a)) == unicode_lower(trim(b));
}

std::optional<std::string> next_path_part(std::string_view& rest, std::string_view separators) {
  while (!rest.empty()) {
    const auto cut = rest.find_first_of(separators);
    const std::string_view piece = rest.substr(0, cut);
    // With no separator left, `rest` must be emptied by hand: npos + 1 wraps to 0 and would return
    // the same part for ever.
    rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
    const std::string_view part = trim(piece);
    // The test runs on the trimmed part, so " .. " is skipped like "..".
    if (part.empty() || part == "." || part == "..") continue;
    return std::string(part);
  }
  return std::nullopt;
}

std::vector<std::string> path_parts(std::string_view path, std::string_view separators) {
  std::vector<std::string> parts;
  while (auto part = next_path_part(path, separators)) parts.push_back(std::move(*part));
  return parts;
}

std::optional<std::pair<std::string, std::string>> split_artist_title(std::string_view text) {
  // Code points with their byte offsets, so that neighbours can be looked at.
  struct Char {
    char32_t c;
    std::size_t begin, end;
  };
  std::vector<Char> chars;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = next_code_point(text, i);
    chars.push_back({c, at, i});
  }
  // The first and last characters cannot have white space on both sides. Writing the bound as k +
  // 1 avoids an unsigned wrap when there are no characters.
  for (std::size_t k = 1; k + 1 < chars.size(); ++k) {
    if (chars[k].c != U'-' && chars[k].c != U'\u2013') continue;
    if (!is_white_space(chars[k - 1].c) || !is_white_space(chars[k + 1].c)) continue;
    const std::string_view left = trim_end(text.substr(0, chars[k].begin));
    const std::string_view right = trim_start(text.substr(chars[k].end));
    // When one side is blank the search moves on to the next dash. In "A-B - C" the first dash has
    // no spaces around it, so the result is "A-B" and "C".
    if (!left.empty() && !right.empty()) return std::pair{std::string(left), std::string(right)};
  }
  return std::nullopt;
}

std::optional<NumberedName> leading_track_number(std::string_view text) {
  const std::size_t digits = count_digits(text);
  // Four digits are not a track number, so "1984 Song" gives none.
  if (digits == 0 || digits > 3) return std::nullopt;
  std::string_view rest = trim_start(text.substr(digits));
  // At most one separator is removed, and none is required: "01 - Intro" and "01Intro" both give 1
  // and "Intro".
  if (!rest.empty() && (rest[0] == ')' || rest[0] == '-' || rest[0] == '.' || rest[0] == '_'))
    rest.remove_prefix(1);
  rest = trim(rest);
  if (rest.empty()) return std::nullopt;
  return NumberedName{digits_value(text.substr(0, digits)), std::string(rest)};
}

std::optional<DiscTrackName> disc_track_prefix(std::string_view text) {
  const std::size_t disc_digits = count_digits(text);
  if (disc_digits == 0 || disc_digits > 2) return std::nullopt;
  // The separator must follow the disc digits directly, so "1 -01 Intro" is not accepted.
  if (disc_digits >= text.size() || (text[disc_digits] != '-' && text[disc_digits] != '.')) return std::nullopt;
  const std::size_t track_at = disc_digits + 1;
  const std::size_t track_digits = count_digits(text, track_at);
  if (track_digits == 0 || track_digits > 3) return std::nullopt;
  const std::string_view after = text.substr(track_at + track_digits);
  std::string_view rest = trim_start(after);
  // Remembers whether white space followed the track digits, since trimming has hidden it from
  // `rest`.
  const bool removed_space = rest.size() != after.size();
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '.')) {
    std::size_t i = 1;
    // A dash or dot after the track number counts only with white space behind it. "1-01 - Intro"
    // and "1-01. Intro" pass, while "1-01-Intro" and "10-12-04 Live" give none.
    if (i >= rest.size() || !is_white_space(next_code_point(rest, i))) return std::nullopt;
    rest.remove_prefix(1);
  } else if (!removed_space) {
    return std::nullopt;
  }
  rest = trim(rest);
  if (rest.empty()) return std::nullopt;
  return DiscTrackName{digits_value(text.substr(0, disc_digits)),
                       digits_value(text.substr(track_at, track_digits)), std::string(rest)};
}

bool has_number_prefix(std::string_view text) {
  const std::size_t digits = count_digits(text);
  if (digits == 0 || digits > 3) return false;
  // The second parser accepts some texts that the first refuses: "1-01-Intro" is no disc and track
  // pair but still reads as track 1 with the rest "01-Intro".
  return disc_track_prefix(text).has_value() || leading_track_number(text).has_value();
}

}  // namespace sonvella
