#include "common/strict_json.h"

#include <vector>

#include "common/text.h"

namespace sonvella {
namespace {

using nlohmann::json;

// Builds the value like the library's own DOM builder, keeping the path of every open container
// so that a repeated member name can be recorded with the object it was repeated in.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  explicit StrictBuilder(StrictJson& out) : out_(out) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool value) override { return put(value); }
  bool number_integer(number_integer_t value) override { return put(value); }
  bool number_unsigned(number_unsigned_t value) override { return put(value); }
  bool number_float(number_float_t value, const string_t&) override { return put(value); }
  bool string(string_t& value) override { return put(std::move(value)); }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& name) override {
    Open& object = stack_.back();
    if (object.value.contains(name)) out_.duplicates.emplace(object.pointer.to_string(), name);
    object.key = std::move(name);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) override {
    error_ = error.what();
    (void)position;
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  struct Open {
    json value;
    json::json_pointer pointer;
    std::string key;  // of the member being read, for objects
  };

  // Where the next value goes in the innermost container.
  json::json_pointer child_pointer() const {
    const Open& parent = stack_.back();
    if (parent.value.is_object()) return parent.pointer / parent.key;
    return parent.pointer / parent.value.size();
  }

  bool put(json value) {
    if (stack_.empty()) {
      out_.value = std::move(value);
      return true;
    }
    Open& parent = stack_.back();
    if (parent.value.is_object()) parent.value[parent.key] = std::move(value);
    else parent.value.push_back(std::move(value));
    return true;
  }
  bool open(json container) {
    json::json_pointer pointer = stack_.empty() ? json::json_pointer() : child_pointer();
    stack_.push_back({std::move(container), std::move(pointer), {}});
    return true;
  }
  bool close() {
    json done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }

  StrictJson& out_;
  std::vector<Open> stack_;
  std::string error_;
};

}  // namespace

std::expected<StrictJson, std::string> parse_strict_json(std::string_view text) {
  // The library would skip a byte-order mark silently; our files never start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("The text starts with a byte-order mark"));
  if (!is_valid_utf8(text)) return std::unexpected(std::string("The text isn't UTF-8"));
  StrictJson out;
  StrictBuilder builder(out);
  // strict: after the value only white space may follow.
  if (!json::sax_parse(text, &builder, json::input_format_t::json, true)) {
    return std::unexpected(builder.error().empty() ? std::string("The text isn't JSON") : builder.error());
  }
  return out;
}

std::optional<StrictJson> salvage_cut_json(std::string_view text) {
  if (parse_strict_json(text)) return std::nullopt;
  std::size_t start = 0;
  while (start < text.size() && is_json_space(text[start])) ++start;
  if (start == text.size() || (text[start] != '[' && text[start] != '{')) return std::nullopt;
  const char closer = text[start] == '[' ? ']' : '}';
  // Where the top container could be closed: the cut end itself, and before each of its own
  // commas (outside strings and nested containers).
  std::vector<std::size_t> cuts;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth <= 0) return std::nullopt;  // closed, so the damage isn't a cut end
    } else if (c == ',' && depth == 1) {
      cuts.push_back(i);
    }
  }
  cuts.push_back(text.size());
  // A cut end spoils at most the last element, so the last few places are enough to look at.
  constexpr std::size_t tries = 3;
  for (std::size_t n = 0; n < tries && n < cuts.size(); ++n) {
    std::string closed(text.substr(0, cuts[cuts.size() - 1 - n]));
    closed += closer;
    if (auto read = parse_strict_json(closed)) return std::move(*read);
  }
  return std::nullopt;
}

}  // namespace sonvella
