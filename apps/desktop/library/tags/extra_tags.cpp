/*
 * Turns a track's optional extra tags into JSON and back. Two tables pair a JSON name with a
 * member pointer and serve the text fields in both directions, while the flag and the year are
 * handled by hand between them so the stored text keeps its order. Parsing feeds a SAX reader that
 * fills its tags as events arrive; a callback that returns false stops the parser, and the whole
 * text is refused. A new text field needs a table row, and a field of another type needs a line in
 * the reader, in is_known and in both writers.
 */
#include "apps/desktop/library/tags/extra_tags.h"

#include <array>
#include <limits>
#include <set>

namespace sonvella {
namespace {

using TextMember = std::optional<std::string> ExtraTags::*;

// The text fields in declaration order, around the two typed ones.
constexpr std::array<std::pair<std::string_view, TextMember>, 9> leading_text_fields = {{
    {"composer", &ExtraTags::composer},
    {"conductor", &ExtraTags::conductor},
    {"comment", &ExtraTags::comment},
    {"grouping", &ExtraTags::grouping},
    {"discSubtitle", &ExtraTags::discSubtitle},
    {"artistSort", &ExtraTags::artistSort},
    {"label", &ExtraTags::label},
    {"catalogNumber", &ExtraTags::catalogNumber},
    {"releaseType", &ExtraTags::releaseType},
}};
constexpr std::array<std::pair<std::string_view, TextMember>, 2> trailing_text_fields = {{
    {"albumSort", &ExtraTags::albumSort},
    {"albumArtistSort", &ExtraTags::albumArtistSort},
}};

// Searches both tables in turn and gives a null member pointer for names that are not text fields,
// "compilation" and "originalYear" included, so callers test the result before using it.
TextMember find_text_member(std::string_view name) {
  for (const auto& [key, member] : leading_text_fields)
    if (key == name) return member;
  for (const auto& [key, member] : trailing_text_fields)
    if (key == name) return member;
  return nullptr;
}

// SAX reader of the stored text: one top-level object whose known members must have their types.
class ExtraTagsReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Meaningful only once sax_parse has returned true: a text refused halfway leaves the fields
  // read so far filled in.
  ExtraTags tags;

  // Null is accepted for a known key too and leaves the field absent, so {"label":null} reads like
  // {}.
  bool null() override { return top_value([] { return true; }); }
  bool boolean(bool value) override {
    return top_value([&] {
      if (key_ == "compilation") { tags.compilation = value; return true; }
      return !is_known(key_);
    });
  }
  bool number_integer(number_integer_t value) override { return integer(value); }
  bool number_unsigned(number_unsigned_t value) override {
    // The parser reports integers without a minus sign here, so a year such as 1975 takes this
    // path. A value above the signed maximum would change in the cast, so it is refused for a
    // known key and skipped for an unknown one.
    if (value > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max()))
      return top_value([&] { return !is_known(key_); });
    return integer(static_cast<std::int64_t>(value));
  }
  bool number_float(number_float_t, const string_t&) override {
    // No field takes a float, so even 1975.0 is refused as originalYear.
    return top_value([&] { return !is_known(key_); });
  }
  bool string(string_t& value) override {
    return top_value([&] {
      if (const auto member = find_text_member(key_)) { tags.*member = value; return true; }
      return !is_known(key_);
    });
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { --depth_; return true; }
  bool start_array(std::size_t) override {
    // open() alone would let an outer array through, because it only looks at keys at depth 1.
    if (depth_ == 0) return false;
    return open();
  }
  bool end_array() override { --depth_; return true; }
  bool key(string_t& name) override {
    // Keys inside an unknown member's value touch neither key_ nor seen_, so a nested "label" is
    // ignored and may even repeat.
    if (depth_ != 1) return true;
    // Unknown keys are recorded as well, so a repeated one also refuses the text.
    if (!seen_.insert(name).second) return false;
    key_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  static bool is_known(std::string_view name) {
    return find_text_member(name) || name == "compilation" || name == "originalYear";
  }
  bool integer(std::int64_t value) {
    return top_value([&] {
      if (key_ == "originalYear") { tags.originalYear = value; return true; }
      return !is_known(key_);
    });
  }
  // A nested object or array is only allowed as the value of an unknown key.
  bool open() {
    if (depth_ == 1 && is_known(key_)) return false;
    ++depth_;
    return true;
  }
  // Scalars at the top level or deeper than a member's value are refused or ignored.
  template <class Assign>
  bool top_value(Assign assign) {
    if (depth_ == 0) return false;
    if (depth_ > 1) return true;
    return assign();
  }

  // Number of open containers: 0 before the outer object, 1 among its members, 2 or more inside
  // the value of an unknown key.
  int depth_ = 0;
  std::string key_;
  std::set<std::string> seen_;
};

void write_member(std::string& out, std::string_view key, const nlohmann::json& value) {
  // The text starts as "{", so a size of 1 means no member has been written yet and no comma is
  // due.
  out += out.size() > 1 ? "," : "";
  out += '"';
  out += key;
  out += "\":";
  out += value.dump();
}

}  // namespace

bool ExtraTags::empty() const { return *this == ExtraTags{}; }

std::optional<std::string>* extra_tag_field(ExtraTags& tags, std::string_view name) {
  const auto member = find_text_member(name);
  // The pointer leads into `tags` itself: writing through it changes that object, and it must not
  // outlive it.
  return member ? &(tags.*member) : nullptr;
}

std::string extra_tags_stored_text(const ExtraTags& tags) noexcept {
  // dump() throws on text that is not valid UTF-8. The catch turns that into "{}", so one such
  // value leaves out the other fields as well.
  try {
    std::string out = "{";
    for (const auto& [key, member] : leading_text_fields)
      if (tags.*member) write_member(out, key, *(tags.*member));
    if (tags.compilation) write_member(out, "compilation", *tags.compilation);
    if (tags.originalYear) write_member(out, "originalYear", *tags.originalYear);
    for (const auto& [key, member] : trailing_text_fields)
      if (tags.*member) write_member(out, key, *(tags.*member));
    out += '}';
    return out;
  } catch (...) {
    return "{}";
  }
}

std::optional<ExtraTags> parse_extra_tags(std::string_view text) {
  ExtraTagsReader reader;
  try {
    if (!nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true)) return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
  return reader.tags;
}

nlohmann::json extra_tags_to_json(const ExtraTags& tags) {
  // Starting from an object makes tags without fields come out as {} rather than null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, member] : leading_text_fields)
    if (tags.*member) out[std::string(key)] = *(tags.*member);
  if (tags.compilation) out["compilation"] = *tags.compilation;
  if (tags.originalYear) out["originalYear"] = *tags.originalYear;
  for (const auto& [key, member] : trailing_text_fields)
    if (tags.*member) out[std::string(key)] = *(tags.*member);
  return out;
}

}  // namespace sonvella
