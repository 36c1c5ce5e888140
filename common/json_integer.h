// Integers of outside JSON, read by the kind the parser gave them: a fraction, a number outside
// the wanted type's range or another kind is refused, never converted (nlohmann's get turns a
// double too large for the type into undefined behaviour, and wraps integers silently).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace sonvella {

// The value as an `Int`, or none when it isn't a whole number that `Int` holds.
template <class Int, class Json>
std::optional<Int> json_integer(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.template get<std::uint64_t>();
    if (std::in_range<Int>(number)) return static_cast<Int>(number);
  } else if (value.is_number_integer()) {
    const auto number = value.template get<std::int64_t>();
    if (std::in_range<Int>(number)) return static_cast<Int>(number);
  }
  return std::nullopt;
}

// The value as an `Int`; throws a nlohmann::json::exception naming `what` when it isn't a whole
// number that `Int` holds, so that readers refusing any bad member through nlohmann's exceptions
// refuse this one the same way.
template <class Int, class Json>
Int json_integer_or_throw(const Json& value, std::string_view what) {
  if (const auto number = json_integer<Int>(value)) return *number;
  throw nlohmann::json::type_error::create(302, std::string(what) + " isn't a whole number in range", nullptr);
}

// The member `key` of `object` as an `Int`, `fallback` when it is missing; throws as
// json_integer_or_throw when it is there but isn't a whole number that `Int` holds.
template <class Int, class Json>
Int json_integer_member(const Json& object, std::string_view key, Int fallback) {
  if (!object.is_object()) throw nlohmann::json::type_error::create(306, "not an object", nullptr);
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  return json_integer_or_throw<Int>(*found, key);
}

}  // namespace sonvella
