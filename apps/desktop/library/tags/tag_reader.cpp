/*
 * Turns one audio file into a `TrackTags`: the adapter lists the file's properties and every tag
 * it holds, one of those tags is chosen, and each field is looked up in it through the key table
 * for that tag's kind. Plain fields are copied as text, while track, disc and year texts go
 * through the number readers below, and the extra tags are joined or parsed by rules of their own.
 * Values from different tags aren't mixed; only the check for art looks at them all. The one state
 * shared between calls is an atomic counter of reads.
 */
#include "apps/desktop/library/tags/tag_reader.h"

#include <atomic>
#include <charconv>
#include <limits>
#include <vector>

#include "apps/desktop/library/database/path_text.h"
#include "apps/desktop/library/tags/grouping.h"
#include "apps/desktop/library/tags/tag_keys.h"
#include "apps/desktop/library/tags/taglib_adapter.h"
#include "common/text.h"

namespace sonvella {
namespace {

std::atomic<std::uint64_t> files_opened{0};

// The tag of the format's own kind, else the first one found.
const FoundTag* choose_tag(const AudioReading& reading) {
  const TagKind own = primary_tag_kind(reading.format);
  // A FLAC file with picture blocks but no Vorbis comments gets a Vorbis entry whose `is_tag` is
  // false. Without that test the empty entry would match the format's own kind here and hide the
  // titles in an ID3v2 tag.
  for (const auto& tag : reading.tags)
    if (tag.is_tag && tag.kind == own) return &tag;
  // The adapter's order decides here: an MP3 with only APE and ID3v1 tags yields the APE one,
  // which is listed first.
  for (const auto& tag : reading.tags)
    if (tag.is_tag) return &tag;
  return nullptr;
}

using Field = TagField;

std::optional<std::string> single_value(const FoundTag& tag, Field field, bool* found = nullptr) {
  return first_item_text(tag, tag_keys(tag.kind, field), found);
}

std::optional<std::string> joined_values(const FoundTag& tag, Field field) {
  return joined_item_text(tag, tag_keys(tag.kind, field));
}

// `from_chars` takes no plus sign, so one is stripped first; a second one fails the digit check.
// Too large a number gives none instead of wrapping: "4294967295" is read, "4294967296" isn't.
std::optional<std::uint32_t> parse_unsigned32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_signed64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  // Read with the sign so that the most negative number still fits.
  std::string signed_text = (negative ? "-" : "") + std::string(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (error != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
  return value;
}

// Numbers other than zero count too, so "2" and "01" are true, while "0", an empty value and other
// words are false.
bool is_compilation(std::string_view value) {
  value = trim_unicode_space(value);
  if (value == "1" || iequals_ascii(value, "yes") || iequals_ascii(value, "true")) return true;
  const auto number = parse_unsigned32(value);
  return number && *number != 0;
}

// Reads the first four bytes as a number above zero and ignores the rest: "1969-08-15" gives 1969,
// "0000" and "69" give none.
std::optional<std::int64_t> parse_original_year(std::string_view value) {
  value = trim_unicode_space(value);
  if (value.size() < 4) return std::nullopt;
  // The fourth byte must end a character.
  if (value.size() > 4 && (static_cast<unsigned char>(value[4]) & 0xC0) == 0x80) return std::nullopt;
  const auto year = parse_signed64(value.substr(0, 4));
  if (!year || *year <= 0) return std::nullopt;
  return year;
}

void read_extra(const FoundTag& tag, ExtraTags& extra) {
  // Comments with a description hold players' private data; the first plain one counts.
  for (const auto& item : tag.items) {
    if (!tag_keys(tag.kind, Field::comment).has(item.key) || !item.description.empty() || !item.text)
      continue;
    const auto value = trim_unicode_space(*item.text);
    if (value.empty()) continue;
    extra.comment = std::string(value);
    break;
  }
  // Pairs each member with its field, so that one loop applies the same joining to them all.
  const std::pair<std::optional<std::string> ExtraTags::*, Field> fields[] = {
      {&ExtraTags::composer, Field::composer},        {&ExtraTags::conductor, Field::conductor},
      {&ExtraTags::grouping, Field::grouping},        {&ExtraTags::discSubtitle, Field::disc_subtitle},
      {&ExtraTags::artistSort, Field::artist_sort},   {&ExtraTags::label, Field::label},
      {&ExtraTags::catalogNumber, Field::catalog_number}, {&ExtraTags::releaseType, Field::release_type},
      {&ExtraTags::albumSort, Field::album_sort},     {&ExtraTags::albumArtistSort, Field::album_artist_sort},
  };
  for (const auto& [member, field] : fields) {
    auto value = joined_values(tag, field);
    // The fallback keys are asked only when the main ones gave no usable text, so the two are
    // never joined together.
    if (!value && field == Field::label) value = joined_values(tag, Field::label_fallback);
    if (!value && field == Field::grouping) value = joined_values(tag, Field::grouping_fallback);
    extra.*member = std::move(value);
  }
  // Lowered after joining, so several values change together: "Album; Live" becomes "album; live".
  if (extra.releaseType) extra.releaseType = unicode_lower(*extra.releaseType);
  if (const auto flag = single_value(tag, Field::compilation); flag && is_compilation(*flag)) extra.compilation = true;
  if (const auto original = single_value(tag, Field::original_date)) extra.originalYear = parse_original_year(*original);
}

}  // namespace

std::optional<std::int64_t> parse_tag_number(std::string_view value) {
  // Plain digits end here. "03/12" fails on its slash and goes on to the part before it, "03";
  // without a slash `substr` takes the whole text, so " 7 " is trimmed and read as 7.
  if (const auto whole = parse_unsigned32(value)) return *whole;
  const auto slash = value.find('/');
  return parse_signed64(trim_unicode_space(value.substr(0, slash)));
}

std::optional<std::int64_t> parse_tag_year(std::string_view value) {
  // Only leading white space is skipped; trimming both ends keeps the start where it should be.
  const auto trimmed = trim_unicode_space(value);
  if (trimmed.size() < 4) return std::nullopt;
  // The trimmed view points into `value`, so the pointer difference is the count of bytes skipped:
  // 2 for "  2004". The length check above keeps the four reads inside the text.
  const auto i = static_cast<std::size_t>(trimmed.data() - value.data());
  std::int64_t year = 0;
  for (std::size_t k = i; k < i + 4; ++k) {
    if (value[k] < '0' || value[k] > '9') return std::nullopt;
    year = year * 10 + (value[k] - '0');
  }
  return year;
}

std::uint64_t audio_files_opened() { return files_opened.load(); }

std::expected<TrackTags, std::string> read_tags(const std::filesystem::path& path) {
  return read_tags(path, path.filename());
}

std::expected<TrackTags, std::string> read_tags(const std::filesystem::path& path, const std::filesystem::path& name) {
  // Counted before the read, so files that then fail are included. Relaxed order is enough because
  // no other data depends on the count.
  files_opened.fetch_add(1, std::memory_order_relaxed);
  auto reading = read_audio_file(path, name);
  if (!reading) return std::unexpected(reading.error());

  TrackTags tags;
  tags.duration = static_cast<double>(reading->duration_ms) / 1000.0;
  tags.bit_rate = reading->bit_rate;
  tags.sample_rate = reading->sample_rate;
  tags.bit_depth = reading->bit_depth;
  const std::string extension = file_extension_lower(name.native());
  switch (reading->format) {
    case AudioFormat::flac: case AudioFormat::wav: case AudioFormat::aiff: tags.sonvella = true; break;
    case AudioFormat::mp4: tags.sonvella = reading->mp4_alac; break;
    default:
      tags.sonvella = extension == "wav" || extension == "aif" || extension == "aiff" || extension == "flac";
  }
  // Looks at every entry, the chosen tag or not, and runs before the return for untagged files, so
  // a FLAC file with nothing but picture blocks still has art.
  for (const auto& tag : reading->tags)
    if (tag.pictures) tags.has_art = true;

  const FoundTag* tag = choose_tag(*reading);
  // A file without tags isn't an error: its duration, rates and art flag are still returned.
  if (!tag) return tags;
  tags.title = single_value(*tag, Field::title);
  tags.artist = single_value(*tag, Field::artist);
  tags.album_artist = single_value(*tag, Field::album_artist);
  tags.album = single_value(*tag, Field::album);
  tags.genre = single_value(*tag, Field::genre);
  tags.release_mbid = single_value(*tag, Field::release_mbid);
  bool year_found = false;
  auto year_text = single_value(*tag, Field::year, &year_found);
  // The recording date stands in only when no item has a year key. A year item that is present but
  // unreadable, such as "99", leaves the year empty even if a recording date exists.
  if (!year_found) year_text = single_value(*tag, Field::recording_date);
  if (year_text) tags.year = parse_tag_year(*year_text);
  if (const auto track = single_value(*tag, Field::track)) tags.track_no = parse_tag_number(*track);
  if (const auto disc = single_value(*tag, Field::disc)) tags.disc_no = parse_tag_number(*disc);
  read_extra(*tag, tags.extra);
  return tags;
}

}  // namespace sonvella
