// Small text helpers shared across the program (UTF-8 checks, trimming, case).
#pragma once
#include <string>
#include <string_view>

namespace sonvella {

bool is_valid_utf8(std::string_view text);
// Trims Unicode white space (as UTF-8) at both ends.
std::string_view trim_unicode_space(std::string_view text);
// ASCII lower case; other bytes unchanged.
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

}  // namespace sonvella
