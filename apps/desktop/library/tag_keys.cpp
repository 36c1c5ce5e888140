/*
 * Maps tag fields to the item keys that each tag format stores them under, and picks texts out of
 * a tag's items by such keys. tag_keys is the table the rest leans on: extra_tag_key turns an
 * extra tag's name into a field with extra_tag_field_of, looks that up in the table and makes a
 * custom key from the name when the table has none. The two item readers take a TagKeys and walk a
 * FoundTag's items in their stored order. The functions keep no state between calls, so they need
 * no order or lock.
 */
#include "apps/desktop/library/tag_keys.h"

#include "apps/desktop/core/text.h"

namespace sonvella {
namespace {

// Changes only the bytes a to z, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through unharmed: "discSubtitle" gives "DISCSUBTITLE".
std::string upper_ascii_copy(std::string_view text) {
  std::string upper(text);
  for (auto& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

}  // namespace

// Picks the format first, then the field. An empty TagKeys means that the format has no key for
// the field, so a caller must check before using `first`. Where two keys are given, items under
// either one match, but extra_tag_key takes only the first, so their order matters. Every inner
// switch has a default that returns; without it a field would fall through into the next format's
// keys.
TagKeys tag_keys(TagKind kind, TagField field) {
  using F = TagField;
  switch (kind) {
    case TagKind::xiph:
    // ID3v1 is a block of fixed positions with no keys of its own, so its fields share the names
    // used for Vorbis comments.
    case TagKind::id3v1:
      switch (field) {
        case F::title: return {"TITLE"};
        case F::artist: return {"ARTIST"};
        case F::album_artist: return {"ALBUMARTIST"};
        case F::album: return {"ALBUM"};
        case F::year: return {"YEAR"};
        case F::recording_date: return {"DATE"};
        case F::genre: return {"GENRE"};
        case F::track: return {"TRACKNUMBER"};
        case F::disc: return {"DISCNUMBER"};
        case F::release_mbid: return {"MUSICBRAINZ_ALBUMID"};
        case F::release_group_mbid: return {"MUSICBRAINZ_RELEASEGROUPID"};
        // By MusicBrainz's tag naming, TRACKID holds the id of the recording.
        case F::recording_mbid: return {"MUSICBRAINZ_TRACKID"};
        case F::artist_mbid: return {"MUSICBRAINZ_ARTISTID"};
        case F::album_artist_mbid: return {"MUSICBRAINZ_ALBUMARTISTID"};
        case F::compilation: return {"COMPILATION"};
        case F::original_date: return {"ORIGINALDATE", "ORIGINALYEAR"};
        case F::comment: return {"COMMENT"};
        case F::composer: return {"COMPOSER"};
        case F::conductor: return {"CONDUCTOR"};
        case F::grouping: return {"GROUPING"};
        case F::disc_subtitle: return {"DISCSUBTITLE"};
        case F::artist_sort: return {"ARTISTSORT"};
        case F::label: return {"LABEL", "ORGANIZATION"};
        case F::catalog_number: return {"CATALOGNUMBER"};
        case F::release_type: return {"RELEASETYPE"};
        case F::album_sort: return {"ALBUMSORT"};
        case F::album_artist_sort: return {"ALBUMARTISTSORT"};
        default: return {};
      }
    case TagKind::id3v2:
      switch (field) {
        case F::title: return {"TIT2"};
        case F::artist: return {"TPE1"};
        case F::album_artist: return {"TPE2"};
        case F::album: return {"TALB"};
        // There is no case for F::year among these frames: asking for it gives the empty result,
        // and the date comes from TDRC.
        case F::recording_date: return {"TDRC"};
        case F::genre: return {"TCON"};
        case F::track: return {"TRCK"};
        case F::disc: return {"TPOS"};
        case F::release_mbid: return {"TXXX:MusicBrainz Album Id"};
        case F::release_group_mbid: return {"TXXX:MusicBrainz Release Group Id"};
        case F::artist_mbid: return {"TXXX:MusicBrainz Artist Id"};
        case F::album_artist_mbid: return {"TXXX:MusicBrainz Album Artist Id"};
        case F::compilation: return {"TCMP"};
        case F::original_date: return {"TDOR"};
        case F::comment: return {"COMM"};
        case F::composer: return {"TCOM"};
        case F::conductor: return {"TPE3"};
        case F::grouping: return {"GRP1"};
        // Kept as a field of its own rather than a second key of grouping, so that a lookup of
        // grouping matches GRP1 alone.
        case F::grouping_fallback: return {"TIT1"};
        case F::disc_subtitle: return {"TSST"};
        case F::artist_sort: return {"TSOP"};
        case F::label: return {"TPUB"};
        case F::label_fallback: return {"TPUB"};
        case F::catalog_number: return {"TXXX:CATALOGNUMBER"};
        case F::release_type: return {"TXXX:MusicBrainz Album Type"};
        case F::album_sort: return {"TSOA"};
        case F::album_artist_sort: return {"TSO2"};
        default: return {};
      }
    case TagKind::mp4:
      switch (field) {
        case F::title: return {"©nam"};
        case F::artist: return {"©ART"};
        case F::album_artist: return {"aART"};
        case F::album: return {"©alb"};
        case F::recording_date: return {"©day"};
        case F::genre: return {"©gen"};
        case F::track: return {"trkn"};
        case F::disc: return {"disk"};
        // "----" marks a freeform MP4 item, named by a domain and a name after it. Fields without
        // an atom of their own take this form, as do the custom keys extra_tag_key makes.
        case F::release_mbid: return {"----:com.apple.iTunes:MusicBrainz Album Id"};
        case F::release_group_mbid: return {"----:com.apple.iTunes:MusicBrainz Release Group Id"};
        case F::recording_mbid: return {"----:com.apple.iTunes:MusicBrainz Track Id"};
        case F::artist_mbid: return {"----:com.apple.iTunes:MusicBrainz Artist Id"};
        case F::album_artist_mbid: return {"----:com.apple.iTunes:MusicBrainz Album Artist Id"};
        case F::compilation: return {"cpil"};
        case F::original_date: return {"----:com.apple.iTunes:ORIGINALDATE"};
        case F::comment: return {"©cmt"};
        case F::composer: return {"©wrt"};
        case F::conductor: return {"----:com.apple.iTunes:CONDUCTOR"};
        case F::grouping: return {"©grp"};
        case F::disc_subtitle: return {"----:com.apple.iTunes:DISCSUBTITLE"};
        case F::artist_sort: return {"soar"};
        case F::label: return {"----:com.apple.iTunes:LABEL"};
        case F::catalog_number: return {"----:com.apple.iTunes:CATALOGNUMBER"};
        case F::release_type: return {"----:com.apple.iTunes:MusicBrainz Album Type"};
        case F::album_sort: return {"soal"};
        case F::album_artist_sort: return {"soaa"};
        default: return {};
      }
    case TagKind::ape:
      switch (field) {
        case F::title: return {"TITLE"};
        case F::artist: return {"ARTIST"};
        // Both spellings are in use, with and without the space; items under either are found.
        case F::album_artist: return {"ALBUM ARTIST", "ALBUMARTIST"};
        case F::album: return {"ALBUM"};
        case F::year: return {"YEAR"};
        case F::genre: return {"GENRE"};
        case F::track: return {"TRACK"};
        case F::disc: return {"DISC"};
        case F::release_mbid: return {"MUSICBRAINZ_ALBUMID"};
        case F::release_group_mbid: return {"MUSICBRAINZ_RELEASEGROUPID"};
        case F::recording_mbid: return {"MUSICBRAINZ_TRACKID"};
        case F::artist_mbid: return {"MUSICBRAINZ_ARTISTID"};
        case F::album_artist_mbid: return {"MUSICBRAINZ_ALBUMARTISTID"};
        case F::compilation: return {"COMPILATION"};
        case F::original_date: return {"ORIGINALYEAR"};
        case F::comment: return {"COMMENT"};
        case F::composer: return {"COMPOSER"};
        case F::conductor: return {"CONDUCTOR"};
        case F::grouping: return {"GROUPING"};
        case F::disc_subtitle: return {"DISCSUBTITLE"};
        case F::artist_sort: return {"ARTISTSORT"};
        case F::label: return {"LABEL"};
        case F::catalog_number: return {"CATALOGNUMBER"};
        case F::release_type: return {"RELEASETYPE"};
        case F::album_sort: return {"ALBUMSORT"};
        case F::album_artist_sort: return {"ALBUMARTISTSORT"};
        default: return {};
      }
    case TagKind::riff_info:
      // The shortest table: album artist, disc and the MusicBrainz ids, among others, have no key
      // here and give the empty result.
      switch (field) {
        case F::title: return {"INAM"};
        case F::artist: return {"IART"};
        case F::album: return {"IPRD"};
        case F::recording_date: return {"ICRD"};
        case F::genre: return {"IGNR"};
        case F::track: return {"IPRT", "ITRK"};
        case F::comment: return {"ICMT"};
        case F::composer: return {"IMUS"};
        case F::release_type: return {"RELEASETYPE"};
        default: return {};
      }
  }
  // Reached only by a kind that has no case above.
  return {};
}

// The match is exact, case included: "discSubtitle" is known, "discsubtitle" is not and gives
// nothing.
std::optional<TagField> extra_tag_field_of(std::string_view name) {
  using F = TagField;
  // A name added here also needs its field in tag_keys; for a format without one, extra_tag_key
  // falls back to a custom key.
  static constexpr std::pair<std::string_view, TagField> names[] = {
      {"composer", F::composer},         {"conductor", F::conductor},     {"comment", F::comment},
      {"grouping", F::grouping},         {"discSubtitle", F::disc_subtitle}, {"artistSort", F::artist_sort},
      {"label", F::label},               {"catalogNumber", F::catalog_number}, {"releaseType", F::release_type},
      {"albumSort", F::album_sort},      {"albumArtistSort", F::album_artist_sort},
  };
  for (const auto& [known, field] : names)
    if (known == name) return field;
  return std::nullopt;
}

// For ID3v2, "label" gives "TPUB" through the table, while an unknown "mood" gives "TXXX:mood";
// for APE the same "mood" gives "MOOD".
std::string extra_tag_key(std::string_view name, TagKind kind) {
  // A known name can still lack a key in this format, as "conductor" does in RIFF INFO; it then
  // goes on to the switch like an unknown one.
  if (const auto field = extra_tag_field_of(name))
    if (const auto keys = tag_keys(kind, *field); keys.first) return keys.first;
  switch (kind) {
    case TagKind::id3v2: return "TXXX:" + std::string(name);
    case TagKind::mp4: return "----:com.apple.iTunes:" + std::string(name);
    // Vorbis comment and APE keys are compared without regard to ASCII case, so upper case loses
    // nothing and matches the table's style.
    case TagKind::xiph: case TagKind::ape: return upper_ascii_copy(name);
    default: return std::string(name);
  }
}

// Only ID3v2 has such keys; other formats and names give an empty list. For "grouping" the main
// key is GRP1, and TIT1 is the other frame that may hold it.
std::vector<std::string> fallback_item_keys(std::string_view name, TagKind kind) {
  if (kind != TagKind::id3v2) return {};
  if (name == "label") return {"TPUB"};
  if (name == "grouping") return {"TIT1"};
  return {};
}

// Joins in the order of the items, not of the keys, and keeps duplicates: " Ann ", "  " and "Bob"
// give "Ann; Bob". Nothing, rather than an empty string, when no item has text left after
// trimming.
std::optional<std::string> joined_item_text(const FoundTag& tag, TagKeys keys) {
  std::string joined;
  bool any = false;
  for (const auto& item : tag.items) {
    if (!keys.has(item.key) || !item.text) continue;
    const auto value = trim_unicode_space(*item.text);
    if (value.empty()) continue;
    if (any) joined += "; ";
    joined += value;
    any = true;
  }
  return any ? std::optional(joined) : std::nullopt;
}

// Unlike joined_item_text, stops at the first item with a matching key, even if it has no text,
// and returns its text untrimmed. `found` may be null; it tells an item without text (true,
// nothing returned) from no item at all (false).
std::optional<std::string> first_item_text(const FoundTag& tag, TagKeys keys, bool* found) {
  for (const auto& item : tag.items) {
    if (!keys.has(item.key)) continue;
    if (found) *found = true;
    return item.text;
  }
  if (found) *found = false;
  return std::nullopt;
}

// WAV and AIFF count as ID3v2 here, so RIFF INFO is never a format's primary kind.
TagKind primary_tag_kind(AudioFormat format) {
  switch (format) {
    case AudioFormat::mpeg: case AudioFormat::wav: case AudioFormat::aiff: return TagKind::id3v2;
    case AudioFormat::flac: case AudioFormat::ogg_vorbis: case AudioFormat::opus: case AudioFormat::speex:
    case AudioFormat::ogg_flac: return TagKind::xiph;
    case AudioFormat::mp4: return TagKind::mp4;
    case AudioFormat::ape: case AudioFormat::mpc: case AudioFormat::wavpack: return TagKind::ape;
  }
  // Only for a value outside the cases above.
  return TagKind::id3v2;
}

}  // namespace sonvella
