// A JSON reader for the program's own files that refuses what a lenient parser lets through:
// a byte-order mark, text after the value, invalid UTF-8; and that records every member name
// given twice in an object, for the record readers that refuse duplicates.
#pragma once
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace sonvella {

struct StrictJson {
  nlohmann::json value;  // a member given twice keeps its last value
  // (JSON pointer of the object, member name) for every member that occurred more than once.
  std::set<std::pair<std::string, std::string>> duplicates;

  bool duplicated(const nlohmann::json::json_pointer& object, std::string_view member) const {
    return duplicates.contains({object.to_string(), std::string(member)});
  }
};

// The white space JSON allows between tokens: blank, tab, line feed, carriage return.
inline bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One JSON value with nothing but blanks, tabs, carriage returns and line feeds around it.
// Failure: why the text isn't such a value.
std::expected<StrictJson, std::string> parse_strict_json(std::string_view text);

// What a file cut short still holds: for text that opens an array or object at the top and doesn't
// read whole, the same container closed after its last complete element or member (strictly
// read). None when there is no such container, or when the damage is not a cut end.
std::optional<StrictJson> salvage_cut_json(std::string_view text);

}  // namespace sonvella
