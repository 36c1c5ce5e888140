// Unsigned numbers that come from outside (a query, a Range header, a service's count): read
// strictly, and added without wrapping around to a small value.
#pragma once
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace sonvella {

// A decimal number that fits 64 bits unsigned, with one optional leading '+'; anything else is none.
inline std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// a + b, or the largest value when the sum doesn't fit.
inline std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr auto most = std::numeric_limits<std::uint64_t>::max();
  return a > most - b ? most : a + b;
}

}  // namespace sonvella
