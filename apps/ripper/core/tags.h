// The tags of one ripped track: the ordered `TagList` every container writer reads, its lookups,
// the list a ripped track gets from the chosen album, and the ID3v2.4 tag of MP3, WAV and AIFF files.
// Everything here is pure: no state, no input or output, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/ripper/core/album_meta.h"
#include "apps/ripper/core/byte_writer.h"
#include "apps/ripper/core/cover.h"

namespace sonvella::ripper {

// (key, value) pairs in order; a key may repeat (one pair per value). Keys compare byte for byte.
using TagList = std::vector<std::pair<std::string, std::string>>;

// The value of the first pair with `key`, or none.
std::optional<std::string_view> first_tag_value(const TagList& tags, std::string_view key);
// Every value of `key` in list order; empty when there is none.
std::vector<std::string_view> tag_values(const TagList& tags, std::string_view key);

struct NumberPair {
  std::uint16_t number = 0;
  std::uint16_t total = 0;  // 0: no total
  bool operator==(const NumberPair&) const = default;
};
// The first `number_key` read as "+"? digits up to 65535, else none; the first `total_key` the same
// way, else 0. A later valid pair never stands in for an invalid first one.
std::optional<NumberPair> read_number_pair(const TagList& tags, std::string_view number_key,
                                           std::string_view total_key);

// The tags of one ripped track from the chosen album and the track's own record; pairs whose value
// would be empty are left out.
TagList rip_track_tags(const AlbumMeta& album, const TrackMeta& track);

// The complete ID3v2.4 tag: the 10-byte header and the frames, no padding. A cover whose frame
// would not fit the 28-bit size fields is left out (one line on stderr).
Bytes build_id3_tag(const TagList& tags, const std::optional<Cover>& cover);

// Appends one frame: id, syncsafe body size, two zero flag bytes, body.
void write_id3_frame(Bytes& buffer, std::string_view id, std::span<const std::uint8_t> body);
// Appends a UTF-8 text frame (encoding byte 03, the text, no terminator).
void write_id3_text_frame(Bytes& buffer, std::string_view id, std::string_view text);

}  // namespace sonvella::ripper
