/*
 * Converts between UTF-8 and code points, and builds trimming and escaping on that. Reading goes
 * through one strict decoder, which moves the caller's index only past a well-formed sequence. A
 * caller that wants to go on after a failure therefore steps one byte itself and takes U+FFFD for
 * it. Case folding works on plain bytes and leaves everything outside A to Z alone.
 */
#include "common/text.h"

#include <cstdint>

namespace sonvella {
namespace {

// Decodes one code point at `i`; answers false on malformed input.
bool decode_utf8(std::string_view text, std::size_t& i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t lead = byte(i);
  std::size_t length;
  char32_t min;
  if (lead < 0x80) { out = lead; ++i; return true; }
  // `min` is the smallest code point that needs this length; it serves to refuse overlong forms
  // below.
  if ((lead & 0xE0) == 0xC0) { length = 2; out = lead & 0x1F; min = 0x80; }
  else if ((lead & 0xF0) == 0xE0) { length = 3; out = lead & 0x0F; min = 0x800; }
  else if ((lead & 0xF8) == 0xF0) { length = 4; out = lead & 0x07; min = 0x10000; }
  else return false;
  // Checked before the loop, so that a sequence cut off by the end of the text isn't read past it.
  if (i + length > text.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return false;
    out = (out << 6) | (byte(i + k) & 0x3F);
  }
  // C0 80 would decode to 0, which is below the minimum 0x80 for two bytes. Surrogates and values
  // above 0x10FFFF aren't code points UTF-8 may carry.
  if (out < min || out > 0x10FFFF || (out >= 0xD800 && out <= 0xDFFF)) return false;
  i += length;
  return true;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_valid_utf8(std::string_view text) {
  char32_t c;
  for (std::size_t i = 0; i < text.size();)
    if (!decode_utf8(text, i, c)) return false;
  return true;
}

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    const std::size_t at = i;
    if (!decode_utf8(text, i, c)) {
      c = 0xFFFD;
      // One byte on, not a whole sequence, so a valid character right after the damage survives:
      // E2 82 41 gives U+FFFD, U+FFFD, "A".
      i = at + 1;
    }
    out.push_back(c);
  }
  return out;
}

std::string printable_text(std::string_view text) {
  std::u32string escaped;
  escaped.reserve(text.size());
  for (const char32_t c : decode_utf8_lossy(text)) {
    // The largest value escaped here is 0x9F, so two hex digits are enough: escape (0x1B) becomes
    // \x1b.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      constexpr char digits[] = "0123456789abcdef";
      escaped += U"\\x";
      escaped.push_back(static_cast<char32_t>(digits[c >> 4]));
      escaped.push_back(static_cast<char32_t>(digits[c & 0xF]));
    } else if (c == U'\\') {
      // Doubled, so that a backslash in the text can't be mistaken for the start of an escape
      // written above.
      escaped += U"\\\\";
    } else {
      escaped.push_back(c);
    }
  }
  return encode_utf8(escaped);
}

std::string encode_utf8(std::u32string_view code_points) {
  std::string out;
  for (char32_t c : code_points) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t start = 0, end = 0, i = 0;
  bool seen = false;
  char32_t c;
  while (i < text.size()) {
    const std::size_t at = i;
    // A malformed byte counts as visible text, so it is kept at either end.
    if (!decode_utf8(text, i, c)) { c = 0xFFFD; i = at + 1; }
    if (!is_unicode_space(c)) {
      if (!seen) { start = at; seen = true; }
      // Moves past each visible character, so inner blanks stay: " a b " ends with start 1 and end
      // 4, giving "a b". The result is a view into `text` and lives no longer than its bytes.
      end = i;
    }
  }
  return seen ? text.substr(start, end - start) : std::string_view{};
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace sonvella
