// A JSON reader for the program's own files that refuses what a lenient parser lets through:
// a byte-order mark, text after the value, invalid UTF-8; and that records every member name
// given twice in an object, for the record readers that refuse duplicates.
#pragma once
#include <expected>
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

// One JSON value with nothing but blanks, tabs, carriage returns and line feeds around it.
// Failure: why the text isn't such a value.
std::expected<StrictJson, std::string> parse_strict_json(std::string_view text);

}  // namespace sonvella
