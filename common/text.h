// Small text helpers shared across the program (UTF-8 checks, trimming, case).
#pragma once
#include <string>
#include <string_view>

namespace sonvella {

bool is_valid_utf8(std::string_view text);
// Code points of UTF-8 text, each malformed byte becoming U+FFFD; and back.
std::u32string decode_utf8_lossy(std::string_view text);
std::string encode_utf8(std::u32string_view code_points);
bool is_unicode_space(char32_t c);
// Trims Unicode white space (as UTF-8) at both ends.
std::string_view trim_unicode_space(std::string_view text);
// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
// Text safe to write to a terminal or a log: bytes that aren't valid UTF-8 become U+FFFD, each
// control character (C0, DEL, C1) is written as \xNN and a backslash as \\, so a file name can't
// move the cursor, retitle the terminal or pass for another line. Used wherever a path or a
// message holding one goes to standard error.
std::string printable_text(std::string_view text);
// 0 to 9 only, whatever the locale (std::isdigit follows it and wants an unsigned char).
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Non-empty, with 0 to 9 and a to f only: lower-case hexadecimal, as platform::random_hex writes it.
constexpr bool is_lower_hex(std::string_view text) {
  for (const char c : text)
    if (!is_ascii_digit(c) && (c < 'a' || c > 'f')) return false;
  return !text.empty();
}

}  // namespace sonvella
