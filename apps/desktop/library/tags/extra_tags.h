// The optional extra tags of a track (composer, label, sort names...) and their JSON forms: the
// compact text stored in `tracks.extra_tags` and the forgiving reader of that text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace sonvella {

struct ExtraTags {
  std::optional<std::string> composer;
  std::optional<std::string> conductor;
  std::optional<std::string> comment;
  std::optional<std::string> grouping;
  std::optional<std::string> discSubtitle;
  std::optional<std::string> artistSort;
  std::optional<std::string> label;
  std::optional<std::string> catalogNumber;
  std::optional<std::string> releaseType;
  std::optional<bool> compilation;
  std::optional<std::int64_t> originalYear;
  std::optional<std::string> albumSort;
  std::optional<std::string> albumArtistSort;

  bool empty() const;
  bool operator==(const ExtraTags&) const = default;
};

// The text field of that name ("composer", "label", ...), or null for any other name
// (`compilation` and `originalYear` are not text).
std::optional<std::string>* extra_tag_field(ExtraTags& tags, std::string_view name);

// The stored form: compact, members in declaration order, only present fields; "{}" when empty.
std::string extra_tags_stored_text(const ExtraTags& tags) noexcept;

// Reads the stored text. Unknown keys are skipped with their values; a wrong type for a known key,
// a key given twice, invalid JSON or trailing text refuses the whole text (none).
std::optional<ExtraTags> parse_extra_tags(std::string_view text);

// A generic JSON object of the present fields (keys come out sorted).
nlohmann::json extra_tags_to_json(const ExtraTags& tags);

}  // namespace sonvella
