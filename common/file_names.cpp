/*
 * Turns any text into a single file name in a fixed order of steps. The text is decoded to code
 * points first and encoded again at the end, so mapping, trimming and cutting work on whole
 * characters. Mapping comes before trimming because it can itself produce blanks and dots, and the
 * checks for an empty or device name look at the shortened result.
 */
#include "common/file_names.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <vector>

namespace sonvella {
namespace {

std::vector<char32_t> decode(std::string_view text) {
  std::vector<char32_t> out;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // Advances i itself, by at least one byte, and gives a negative c for a malformed sequence.
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  char buffer[4];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, static_cast<UChar32>(c));
  out.append(buffer, static_cast<std::size_t>(length));
}

// Lets the byte budget be checked before anything is encoded.
std::size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

char32_t map_character(char32_t c) {
  switch (c) {
    case U'"': case U'*': case U'/': case U':': case U'<': case U'>': case U'?': case U'\\': case U'|':
    case 0x2010: case 0x2011: case 0x2012: case 0x2013: case 0x2014: case 0x2212:
      return U'-';
    case 0x2018: case 0x2019: case 0x201B: case 0x201C: case 0x201D: case 0x2032:
      return U'\'';
    case 0x2026:
      return U'.';
    default:
      // Tabs and line breaks become blanks here too, so they join the white space around them.
      if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return U' ';
      return c;
  }
}

// Upper-cases first, so "nul" and "Com1" match. COM and LPT need exactly one digit from 1 to 9:
// "COM0" and "COM10" don't count.
bool is_device_name(std::u32string_view stem) {
  icu::UnicodeString text;
  for (char32_t c : stem) text.append(static_cast<UChar32>(c));
  std::string upper;
  text.toUpper().toUTF8String(upper);
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL"})
    if (upper == name) return true;
  if (upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' && upper[3] <= '9')
    return true;
  return false;
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
  // Map, then collapse white space runs into one blank (dropping them at both ends).
  std::u32string joined;
  // A blank is written only once another character follows it, which drops white space at the end;
  // an empty joined drops it at the start. " a \t b " becomes "a b".
  bool pending_blank = false;
  for (char32_t c : decode(text)) {
    c = map_character(c);
    if (is_white_space(c)) {
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined.push_back(U' ');
    pending_blank = false;
    joined.push_back(c);
  }
  // Dots and blanks from both ends.
  std::size_t first = 0, last = joined.size();
  while (first < last && (joined[first] == U'.' || joined[first] == U' ')) ++first;
  while (last > first && (joined[last - 1] == U'.' || joined[last - 1] == U' ')) --last;
  std::u32string name = joined.substr(first, last - first);
  // At most 100 characters and the byte budget, then no white space at the end.
  std::size_t keep = 0, bytes = 0;
  // Whichever limit comes first stops it: with 3-byte characters that is after 66 of them, 198
  // bytes, since one more would make 201.
  while (keep < name.size() && keep < 100 && bytes + utf8_length(name[keep]) <= max_sanitized_name_bytes)
    bytes += utf8_length(name[keep++]);
  if (keep < name.size()) {
    name.resize(keep);
    while (!name.empty() && is_white_space(name.back())) name.pop_back();
  }
  if (name.empty()) return "Unknown";
  // Without a dot, find gives npos and substr takes the whole name; "aux.b" is tested as "aux".
  const auto dot = name.find(U'.');
  const bool device = is_device_name(std::u32string_view(name).substr(0, dot));
  std::string out;
  for (char32_t c : name) append_utf8(out, c);
  if (device) out += '_';
  return out;
}

}  // namespace sonvella
