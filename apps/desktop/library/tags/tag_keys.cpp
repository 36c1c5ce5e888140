/*
 * Maps tag fields to the keys that spell them in each tag kind, and picks texts out of a found tag
 * by those keys. One constant table holds the mapping; its rows follow the values of TagField,
 * which is checked while compiling, so a lookup by field is a plain index. Extra tags arrive by
 * name instead and are searched for in the same table, with a key built from the name when the
 * table has none. The two item readers take the resulting key set and differ in whether they join
 * the matches or stop at the first.
 */
#include "apps/desktop/library/tags/tag_keys.h"

#include <cstddef>
#include <iterator>

#include "common/text.h"

namespace sonvella {
namespace {

// Changes only a to z and keeps other bytes, so UTF-8 sequences in a name stay intact.
std::string upper_ascii_copy(std::string_view text) {
  std::string upper(text);
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace

namespace {

// One field's keys in every tag kind (ID3v1 reads the Vorbis names) and, for an extra tag, the name
// `ExtraTags` spells it with. A column left empty means the kind has no key for the field.
struct FieldKeys {
  // Must equal the row's index in the table, because tag_keys never compares it.
  TagField field;
  // Null for fields that cannot be reached by an extra tag name, such as title or the two fallback
  // rows.
  const char* extra_name;
  TagKeys xiph, id3v2, mp4, ape, riff_info;
};

using F = TagField;
// A new field needs its row at the position of its enumerator. Empty columns are normal: the year
// row, for one, has keys only for Xiph and APE.
constexpr FieldKeys field_keys[] = {
    {F::title, nullptr, {"TITLE"}, {"TIT2"}, {"©nam"}, {"TITLE"}, {"INAM"}},
    {F::artist, nullptr, {"ARTIST"}, {"TPE1"}, {"©ART"}, {"ARTIST"}, {"IART"}},
    {F::album_artist, nullptr, {"ALBUMARTIST"}, {"TPE2"}, {"aART"}, {"ALBUM ARTIST", "ALBUMARTIST"}, {}},
    {F::album, nullptr, {"ALBUM"}, {"TALB"}, {"©alb"}, {"ALBUM"}, {"IPRD"}},
    {F::year, nullptr, {"YEAR"}, {}, {}, {"YEAR"}, {}},
    {F::recording_date, nullptr, {"DATE"}, {"TDRC"}, {"©day"}, {}, {"ICRD"}},
    {F::genre, nullptr, {"GENRE"}, {"TCON"}, {"©gen"}, {"GENRE"}, {"IGNR"}},
    {F::track, nullptr, {"TRACKNUMBER"}, {"TRCK"}, {"trkn"}, {"TRACK"}, {"IPRT", "ITRK"}},
    {F::disc, nullptr, {"DISCNUMBER"}, {"TPOS"}, {"disk"}, {"DISC"}, {}},
    {F::release_mbid, nullptr, {"MUSICBRAINZ_ALBUMID"}, {"TXXX:MusicBrainz Album Id"},
     {"----:com.apple.iTunes:MusicBrainz Album Id"}, {"MUSICBRAINZ_ALBUMID"}, {}},
    {F::release_group_mbid, nullptr, {"MUSICBRAINZ_RELEASEGROUPID"}, {"TXXX:MusicBrainz Release Group Id"},
     {"----:com.apple.iTunes:MusicBrainz Release Group Id"}, {"MUSICBRAINZ_RELEASEGROUPID"}, {}},
    {F::recording_mbid, nullptr, {"MUSICBRAINZ_TRACKID"}, {}, {"----:com.apple.iTunes:MusicBrainz Track Id"},
     {"MUSICBRAINZ_TRACKID"}, {}},
    {F::artist_mbid, nullptr, {"MUSICBRAINZ_ARTISTID"}, {"TXXX:MusicBrainz Artist Id"},
     {"----:com.apple.iTunes:MusicBrainz Artist Id"}, {"MUSICBRAINZ_ARTISTID"}, {}},
    {F::album_artist_mbid, nullptr, {"MUSICBRAINZ_ALBUMARTISTID"}, {"TXXX:MusicBrainz Album Artist Id"},
     {"----:com.apple.iTunes:MusicBrainz Album Artist Id"}, {"MUSICBRAINZ_ALBUMARTISTID"}, {}},
    {F::compilation, nullptr, {"COMPILATION"}, {"TCMP"}, {"cpil"}, {"COMPILATION"}, {}},
    {F::original_date, nullptr, {"ORIGINALDATE", "ORIGINALYEAR"}, {"TDOR"}, {"----:com.apple.iTunes:ORIGINALDATE"},
     {"ORIGINALYEAR"}, {}},
    {F::comment, "comment", {"COMMENT"}, {"COMM"}, {"©cmt"}, {"COMMENT"}, {"ICMT"}},
    {F::composer, "composer", {"COMPOSER"}, {"TCOM"}, {"©wrt"}, {"COMPOSER"}, {"IMUS"}},
    {F::conductor, "conductor", {"CONDUCTOR"}, {"TPE3"}, {"----:com.apple.iTunes:CONDUCTOR"}, {"CONDUCTOR"}, {}},
    {F::grouping, "grouping", {"GROUPING"}, {"GRP1"}, {"©grp"}, {"GROUPING"}, {}},
    {F::grouping_fallback, nullptr, {}, {"TIT1"}, {}, {}, {}},
    {F::disc_subtitle, "discSubtitle", {"DISCSUBTITLE"}, {"TSST"}, {"----:com.apple.iTunes:DISCSUBTITLE"},
     {"DISCSUBTITLE"}, {}},
    {F::artist_sort, "artistSort", {"ARTISTSORT"}, {"TSOP"}, {"soar"}, {"ARTISTSORT"}, {}},
    {F::label, "label", {"LABEL", "ORGANIZATION"}, {"TPUB"}, {"----:com.apple.iTunes:LABEL"}, {"LABEL"}, {}},
    {F::label_fallback, nullptr, {}, {"TPUB"}, {}, {}, {}},
    {F::catalog_number, "catalogNumber", {"CATALOGNUMBER"}, {"TXXX:CATALOGNUMBER"},
     {"----:com.apple.iTunes:CATALOGNUMBER"}, {"CATALOGNUMBER"}, {}},
    {F::release_type, "releaseType", {"RELEASETYPE"}, {"TXXX:MusicBrainz Album Type"},
     {"----:com.apple.iTunes:MusicBrainz Album Type"}, {"RELEASETYPE"}, {"RELEASETYPE"}},
    {F::album_sort, "albumSort", {"ALBUMSORT"}, {"TSOA"}, {"soal"}, {"ALBUMSORT"}, {}},
    {F::album_artist_sort, "albumArtistSort", {"ALBUMARTISTSORT"}, {"TSO2"}, {"soaa"}, {"ALBUMARTISTSORT"}, {}},
};

// The rows stand in the order of `TagField`, so a field's row is found by its value.
constexpr bool rows_in_field_order() {
  for (std::size_t i = 0; i < std::size(field_keys); ++i)
    if (static_cast<std::size_t>(field_keys[i].field) != i) return false;
  // The loop cannot notice rows missing at the end, so the count is compared too. A field added
  // after album_artist_sort has to take its place in this line.
  return std::size(field_keys) == static_cast<std::size_t>(F::album_artist_sort) + 1;
}
static_assert(rows_in_field_order());

}  // namespace

TagKeys tag_keys(TagKind kind, TagField field) {
  // The field is used as an index without a range check, so it must be one of the enumerators.
  const auto& row = field_keys[static_cast<std::size_t>(field)];
  switch (kind) {
    case TagKind::xiph:
    case TagKind::id3v1: return row.xiph;
    case TagKind::id3v2: return row.id3v2;
    case TagKind::mp4: return row.mp4;
    case TagKind::ape: return row.ape;
    case TagKind::riff_info: return row.riff_info;
  }
  // Reached only with a kind outside the cases above; the caller then gets an empty key set.
  return {};
}

std::optional<TagField> extra_tag_field_of(std::string_view name) {
  for (const auto& row : field_keys)
    if (row.extra_name && row.extra_name == name) return row.field;
  return std::nullopt;
}

std::string extra_tag_key(std::string_view name, TagKind kind) {
  // The table wins when it has a key for this kind: "composer" in MP4 gives "©wrt". A known name
  // without a key there falls through to the switch like an unknown one.
  if (const auto field = extra_tag_field_of(name))
    if (const auto keys = tag_keys(kind, *field); keys.first) return keys.first;
  // Builds a key from the name: "mood" becomes "TXXX:mood" in ID3v2, "----:com.apple.iTunes:mood"
  // in MP4 and "MOOD" in Xiph and APE. The remaining kinds take the name unchanged.
  switch (kind) {
    case TagKind::id3v2: return "TXXX:" + std::string(name);
    case TagKind::mp4: return "----:com.apple.iTunes:" + std::string(name);
    case TagKind::xiph: case TagKind::ape: return upper_ascii_copy(name);
    default: return std::string(name);
  }
}

// These keys repeat the ID3v2 column of the label_fallback and grouping_fallback rows, so a change
// there has to be made here as well. For grouping, the main key is GRP1 and this one is TIT1.
std::vector<std::string> fallback_item_keys(std::string_view name, TagKind kind) {
  if (kind != TagKind::id3v2) return {};
  if (name == "label") return {"TPUB"};
  if (name == "grouping") return {"TIT1"};
  return {};
}

std::optional<std::string> joined_item_text(const FoundTag& tag, TagKeys keys) {
  std::string joined;
  bool any = false;
  for (const auto& item : tag.items) {
    // Items without text are passed over here, before the text is dereferenced below.
    if (!keys.has(item.key) || !item.text) continue;
    const auto value = trim_unicode_space(*item.text);
    if (value.empty()) continue;
    // The separator depends on an earlier value having been kept, so blank items leave no gap:
    // "Rock", " " and "Pop" give "Rock; Pop".
    if (any) joined += "; ";
    joined += value;
    any = true;
  }
  return any ? std::optional(joined) : std::nullopt;
}

// The first item with a matching key decides, even if it has no text; later matches are not looked
// at. `found` tells that case from a missing key, as both return none, and it may be null when the
// caller does not care. Unlike the joined form, the text is returned untrimmed.
std::optional<std::string> first_item_text(const FoundTag& tag, TagKeys keys, bool* found) {
  for (const auto& item : tag.items) {
    if (!keys.has(item.key)) continue;
    if (found) *found = true;
    return item.text;
  }
  if (found) *found = false;
  return std::nullopt;
}

// WAV and AIFF count as ID3v2 here, so a WAV file's primary kind is not riff_info.
TagKind primary_tag_kind(AudioFormat format) {
  switch (format) {
    case AudioFormat::mpeg: case AudioFormat::wav: case AudioFormat::aiff: return TagKind::id3v2;
    case AudioFormat::flac: case AudioFormat::ogg_vorbis: case AudioFormat::opus: case AudioFormat::speex:
    case AudioFormat::ogg_flac: return TagKind::xiph;
    case AudioFormat::mp4: return TagKind::mp4;
    case AudioFormat::ape: case AudioFormat::mpc: case AudioFormat::wavpack: return TagKind::ape;
  }
  // Covers a format value outside the cases above.
  return TagKind::id3v2;
}

}  // namespace sonvella
