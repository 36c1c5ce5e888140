// A strict JSON pull reader for outside answers read straight into typed records: members and
// elements are walked in order, values are read as the record wants them or skipped without
// being built (to any depth: skipping keeps its own stack, never the call stack), and every fault
// stops the reader with a message that names what was found and where (line and column).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvella::ripper {

// Reads one text held in memory, which must outlive the reader. Not thread safe. After the first
// failure every call answers false and `error()` keeps the first message.
class JsonPullReader {
 public:
  enum class Kind : std::uint8_t { null, boolean, number, string, array, object, end_of_input, invalid };

  explicit JsonPullReader(std::string_view text) : text_(text) {}

  // The kind of the value at the reader's position (white space skipped).
  Kind peek();

  // Typed reads of the value at the position. On a value of another kind they fail with
  // "invalid type: {found}, expected {expected}" (found as "null", "boolean `true`",
  // "integer `5`", "floating point `2.0`", "string \"x\"", "sequence", "map").
  bool read_string(std::string& out, std::string_view expected = "a string");
  bool read_bool(bool& out, std::string_view expected = "a boolean");
  // A number without fraction or exponent from 0 to 4294967295; an integer outside gives
  // "invalid value: integer `{}`, expected u32".
  bool read_u32(std::uint32_t& out);

  // Objects: `begin_object` enters one (failing with `expected` on another kind); then
  // `next_member` answers true with the next member's decoded name, the reader at its value, or
  // false at the closing brace (or on a fault: check `failed()`).
  bool begin_object(std::string_view expected);
  bool next_member(std::string& name);
  // Arrays: as objects, `next_element` answers true with the reader at the next element.
  bool begin_array(std::string_view expected = "a sequence");
  bool next_element();

  // Passes over one well-formed value of any kind and depth.
  bool skip_value();

  // After the one top-level value: only white space may follow.
  bool finish();

  // Fails with `message` followed by " at line L column C" of the current position.
  bool fail(std::string_view message);
  bool failed() const { return error_.has_value(); }
  const std::string& error() const { return *error_; }

 private:
  void skip_space();
  bool expect_literal(std::string_view literal);
  bool scan_string(std::string* out);  // at the opening quote; out null: check only
  bool scan_number(std::string_view& lexeme, bool& integral);
  std::string describe_value();  // what stands at the position, for "invalid type" texts
  bool wrong_type(std::string_view expected);
  // Separators inside a container: before the next member or element.
  bool next_in_container(char close, bool& more);

  std::string_view text_;
  std::size_t pos_ = 0;
  // Per open container of the records being read: whether its first item was read.
  std::vector<bool> first_;
  std::optional<std::string> error_;
};

}  // namespace sonvella::ripper
