#include "apps/desktop/library/database/path_text.h"

#include <algorithm>
#include <cstdint>

#include "common/text.h"

namespace sonvella {

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Find the longest valid sequence starting here (1 to 4 bytes).
    std::size_t taken = 0;
    const auto lead = static_cast<std::uint8_t>(bytes[i]);
    const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (length && i + length <= bytes.size() && is_valid_utf8(bytes.substr(i, length))) taken = length;
    if (taken) {
      out.append(bytes.substr(i, taken));
      i += taken;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

std::string file_extension_lower(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  const auto extension = file_name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return {};
  return ascii_lower(extension);
}

std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part.native());
  return parts;
}

bool folder_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  const auto inner_parts = path_components(inner);
  const auto outer_parts = path_components(outer);
  return outer_parts.size() <= inner_parts.size() &&
         std::equal(outer_parts.begin(), outer_parts.end(), inner_parts.begin());
}

}  // namespace sonvella
