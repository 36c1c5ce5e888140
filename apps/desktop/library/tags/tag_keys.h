// The key tables the tag reader and the tag writer share: for every field and tag kind the native
// keys it stands under, the keys of the extra tags, and the small readers of item values. One table,
// so that what the writer writes is what the reader reads back.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/desktop/library/tags/taglib_adapter.h"

namespace sonvella {

// The fields that have a key in some tag kind.
enum class TagField {
  title, artist, album_artist, album, year, recording_date, genre, track, disc, release_mbid,
  release_group_mbid, recording_mbid, artist_mbid, album_artist_mbid, compilation, original_date,
  comment, composer, conductor, grouping, grouping_fallback, disc_subtitle, artist_sort, label,
  label_fallback, catalog_number, release_type, album_sort, album_artist_sort,
};

// At most two keys name one field in one tag kind; none when the kind has no key for it. The first
// is the one the writer writes.
struct TagKeys {
  const char* first = nullptr;
  const char* second = nullptr;
  bool has(std::string_view key) const { return (first && key == first) || (second && key == second); }
};

// The keys of a field in a tag kind, in the adapter's form: ID3v2 frame ids ("TIT2") and "TXXX:"
// with a user-text frame's description; Vorbis and APE names in upper case; MP4 atom names and
// free-form "----:mean:name" names; RIFF INFO chunk ids. Pure.
TagKeys tag_keys(TagKind kind, TagField field);

// The field of an extra tag name as `ExtraTags` spells it ("composer", "label", ...); none for any
// other name (compared exactly). Pure.
std::optional<TagField> extra_tag_field_of(std::string_view name);

// The key an extra tag is written under: the table's key, else the name itself (a user-text frame in
// ID3v2, a free-form item in MP4). Pure.
std::string extra_tag_key(std::string_view name, TagKind kind);
// The further keys under which the same value may stand (only in ID3v2: label -> "TPUB", grouping
// -> "TIT1"). Pure.
std::vector<std::string> fallback_item_keys(std::string_view name, TagKind kind);

// Every text item under the keys, trimmed, blank ones dropped, joined with "; "; none when none
// qualifies. Pure.
std::optional<std::string> joined_item_text(const FoundTag& tag, TagKeys keys);

// The first item under the keys: its text, or none when it isn't text. `found` tells whether any
// item had a key. Pure.
std::optional<std::string> first_item_text(const FoundTag& tag, TagKeys keys, bool* found = nullptr);

// The primary tag kind of a format: ID3v2 for MP3, WAV and AIFF, Vorbis comments for FLAC and the
// Ogg formats, the MP4 item list for MP4, APE for APE, Musepack and WavPack. Pure.
TagKind primary_tag_kind(AudioFormat format);

}  // namespace sonvella
