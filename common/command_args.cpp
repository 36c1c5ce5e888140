// Reading a command's arguments from its JSON object, with the bridge's failure texts.
#include <fmt/format.h>

#include <limits>

#include "common/command_call.h"
#include "common/json_integer.h"

namespace sonvella {

// Compares names exactly, without folding case, so a name with capitals finds nothing among
// lower-case headers. The first match wins if a name is repeated.
std::optional<std::string> CommandCall::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return std::nullopt;
}

std::string invalid_args_text(const CommandCall& call, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, call.name, reason);
}

namespace {

// Numbers and strings go through dump(), so a string appears quoted and escaped, and 1.0 keeps its
// fraction and can be told from the integer 1. Arrays and objects are named without their
// contents.
std::string json_kind(const nlohmann::json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return fmt::format("boolean `{}`", value.get<bool>());
  if (value.is_number_float()) return fmt::format("floating point `{}`", value.dump());
  if (value.is_number_unsigned()) return fmt::format("integer `{}`", value.dump());
  if (value.is_number_integer()) return fmt::format("integer `{}`", value.dump());
  if (value.is_string()) return fmt::format("string {}", value.dump());
  if (value.is_array()) return "a sequence";
  return "a map";
}

// The string "7" read as u32 gives: invalid type: string "7", expected u32.
std::string mismatch(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", json_kind(value), expected);
}

// Passes a failure on unchanged. The braces refuse a narrowing conversion at compile time, so Int
// must fit the wrapper's field.
template <class Wrapped, class Int>
std::expected<Wrapped, std::string> wrap(std::expected<Int, std::string> value) {
  if (!value) return std::unexpected(value.error());
  return Wrapped{*value};
}

// Separates two failures: an integer that json_integer can't give as Int is an invalid value,
// anything else an invalid type. So a refused 300 reads "invalid value: integer `300`, expected
// u8", while 1.5 reads "invalid type: floating point `1.5`, expected u8".
template <class Int>
std::expected<Int, std::string> read_unsigned(const nlohmann::json& value, std::string_view expected) {
  if (const auto number = json_integer<Int>(value)) return *number;
  if (value.is_number_integer())  // unsigned numbers count as integers too
    return std::unexpected(fmt::format("invalid value: {}, expected {}", json_kind(value), expected));
  return std::unexpected(mismatch(value, expected));
}

}  // namespace

// The readers don't convert between kinds: a number isn't accepted as a string, nor the text
// "true" as a boolean.
template <> struct ArgReader<std::string> {
  static std::expected<std::string, std::string> read(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    return std::unexpected(mismatch(v, "a string"));
  }
};
template <> struct ArgReader<bool> {
  static std::expected<bool, std::string> read(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(mismatch(v, "a boolean"));
  }
};
template <> struct ArgReader<Unsigned8> {
  static std::expected<Unsigned8, std::string> read(const nlohmann::json& v) {
    return wrap<Unsigned8>(read_unsigned<std::uint8_t>(v, "u8"));
  }
};
template <> struct ArgReader<Unsigned32> {
  static std::expected<Unsigned32, std::string> read(const nlohmann::json& v) {
    return wrap<Unsigned32>(read_unsigned<std::uint32_t>(v, "u32"));
  }
};
template <> struct ArgReader<Unsigned64> {
  static std::expected<Unsigned64, std::string> read(const nlohmann::json& v) {
    return wrap<Unsigned64>(read_unsigned<std::uint64_t>(v, "u64"));
  }
};
// Accepts any kind, null included; checking the record's shape is left to the caller.
template <> struct ArgReader<nlohmann::json> {
  static std::expected<nlohmann::json, std::string> read(const nlohmann::json& v) { return v; }
};

namespace {

// The member for `key`, or the failure text; a null member is returned as null.
std::expected<const nlohmann::json*, std::string> find_member(const CommandCall& call, std::string_view key) {
  if (std::holds_alternative<Bytes>(call.payload))
    return std::unexpected(fmt::format(
        "command {} expected a value for key {} but the IPC call used a bytes payload", call.name, key));
  const auto& object = std::get<nlohmann::json>(call.payload);
  // A payload that isn't an object has no members, so a required key is reported as missing rather
  // than as a wrong type.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  // A null pointer means the member is absent, while a member holding JSON null gives a real
  // pointer to it. The pointer refers into the call's payload and is good only while that stays
  // unchanged.
  if (found == object.end()) return nullptr;
  return &*found;
}

std::string missing_key_text(const CommandCall& call, std::string_view key) {
  return fmt::format("command {} missing required key {}", call.name, key);
}

}  // namespace

// Only an absent member gives the missing-key text. A JSON null goes on to the reader, so a
// required string sent as null fails with "invalid type: null, expected a string".
template <class T>
std::expected<T, std::string> read_command_arg(const CommandCall& call, std::string_view key) {
  auto member = find_member(call, key);
  if (!member) return std::unexpected(member.error());
  if (*member == nullptr) return std::unexpected(missing_key_text(call, key));
  auto value = ArgReader<T>::read(**member);
  if (!value) return std::unexpected(invalid_args_text(call, key, value.error()));
  return std::move(*value);
}

// Null is caught before the reader runs, so even a nlohmann::json argument comes back as none. A
// value of the wrong kind is still a failure, not none.
template <class T>
std::expected<std::optional<T>, std::string> read_optional_command_arg(const CommandCall& call,
                                                                       std::string_view key) {
  auto member = find_member(call, key);
  if (!member) return std::unexpected(member.error());
  if (*member == nullptr || (*member)->is_null()) return std::optional<T>{};
  auto value = ArgReader<T>::read(**member);
  if (!value) return std::unexpected(invalid_args_text(call, key, value.error()));
  return std::optional<T>(std::move(*value));
}

// The templates are defined in this source file, so other files can link only against the types
// instantiated here. A new argument type needs an ArgReader specialisation above and a line in
// this list.
#define SONVELLA_ARG_TYPE(T)                                                                          \
  template std::expected<T, std::string> read_command_arg<T>(const CommandCall&, std::string_view); \
  template std::expected<std::optional<T>, std::string> read_optional_command_arg<T>(const CommandCall&, \
                                                                                      std::string_view);
SONVELLA_ARG_TYPE(std::string)
SONVELLA_ARG_TYPE(bool)
SONVELLA_ARG_TYPE(Unsigned8)
SONVELLA_ARG_TYPE(Unsigned32)
SONVELLA_ARG_TYPE(Unsigned64)
SONVELLA_ARG_TYPE(nlohmann::json)
#undef SONVELLA_ARG_TYPE

}  // namespace sonvella
