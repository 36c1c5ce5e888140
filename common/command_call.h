// A named command of the page as the bridge delivers it: its call, its reply, its form, and how it
// reads its arguments with the bridge's failure texts. Both programs' commands speak it; the table
// and handlers that run them belong to the program that hosts them.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace sonvella {

using Bytes = std::vector<std::uint8_t>;

// One call as the bridge delivers it.
struct CommandCall {
  std::string name;                                  // exactly as the page sent it
  std::variant<nlohmann::json, Bytes> payload;       // the argument object, or raw bytes
  std::vector<std::pair<std::string, std::string>> headers;  // lower-case names; raw-byte calls read one
  // The value of a header (name in lower case), or none.
  std::optional<std::string> header(std::string_view lower_name) const;
};

// A command's answer: a JSON value (null when it has none) or raw bytes. Records with a fixed
// member order are built as ordered_json; generic objects as json, whose keys come out sorted.
struct CommandReply {
  std::variant<nlohmann::ordered_json, Bytes> value;
  CommandReply() : value(nlohmann::ordered_json(nullptr)) {}
  CommandReply(nlohmann::ordered_json json) : value(std::move(json)) {}        // NOLINT: implicit on purpose
  CommandReply(const nlohmann::json& json) : value(nlohmann::ordered_json(json)) {}  // NOLINT
  CommandReply(Bytes bytes) : value(std::move(bytes)) {}                       // NOLINT
};

// Every failure the program makes is one short sentence for the user.
using CommandResult = std::expected<CommandReply, std::string>;

// sync: on the main loop thread; inline: a sync command whose body lives with the table;
// task: on the task runtime, answering when done.
enum class CommandForm { sync, inline_body, task };

// Argument types as the page sends them. Each reader fails with the bridge's argument texts.
struct Unsigned8 { std::uint8_t value; };
struct Unsigned32 { std::uint32_t value; };
struct Unsigned64 { std::uint64_t value; };

template <class T> struct ArgReader;  // specialised in command_args.cpp

// Reads member `key` of the call's argument object as T (std::string, bool, Unsigned8/32/64,
// nlohmann::json for records read by their own reader). Failure: the missing-key, bytes-payload
// or invalid-args text with the command's name and key filled in.
template <class T>
std::expected<T, std::string> read_command_arg(const CommandCall& call, std::string_view key);
// As above, but a missing member or null gives none.
template <class T>
std::expected<std::optional<T>, std::string> read_optional_command_arg(const CommandCall& call,
                                                                       std::string_view key);

// The invalid-args text for a record that its own reader refused (`reason` says why).
std::string invalid_args_text(const CommandCall& call, std::string_view key, std::string_view reason);

}  // namespace sonvella
