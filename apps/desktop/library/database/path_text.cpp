#include "apps/desktop/library/database/path_text.h"

#include <algorithm>
#include <cstdint>

#include "common/text.h"

namespace sonvella {

namespace {

// The invalid bytes of a stored path: U+10FE80 to U+10FEFF, in UTF-8 F4 8F BA|BB xx.
constexpr unsigned char escape_lead[] = {0xF4, 0x8F};
constexpr std::uint32_t escape_base = 0x10FE00;

void append_escaped_byte(std::string& out, std::uint8_t byte) {
  const std::uint32_t point = escape_base + byte;
  out += static_cast<char>(0xF0 | (point >> 18));
  out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
  out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
  out += static_cast<char>(0x80 | (point & 0x3F));
}

// `bytes` with each byte that starts no valid sequence handed to `invalid` (appending what stands
// for it); valid sequences are kept.
template <typename Invalid>
std::string replace_invalid_bytes(std::string_view bytes, Invalid invalid) {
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
      invalid(out, static_cast<std::uint8_t>(bytes[i]));
      ++i;
    }
  }
  return out;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return replace_invalid_bytes(bytes, [](std::string& out, std::uint8_t) { out += "\xEF\xBF\xBD"; });
}

std::string stored_path_text(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return replace_invalid_bytes(bytes, append_escaped_byte);
}

std::string path_from_stored_text(std::string_view text) {
  const std::string_view lead(reinterpret_cast<const char*>(escape_lead), sizeof escape_lead);
  if (text.find(lead) == std::string_view::npos) return std::string(text);
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto third = i + 3 < text.size() ? static_cast<std::uint8_t>(text[i + 2]) : 0;
    if (text.substr(i, 2) == lead && (third == 0xBA || third == 0xBB)) {
      const auto last = static_cast<std::uint8_t>(text[i + 3]);
      bytes += static_cast<char>(0x80 | ((third - 0xBA) << 6) | (last & 0x3F));
      i += 4;
    } else {
      bytes += text[i++];
    }
  }
  // Only what stored_path_text makes is read back: a valid name that holds these characters as
  // they are is its own path.
  return stored_path_text(bytes) == text ? bytes : std::string(text);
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
