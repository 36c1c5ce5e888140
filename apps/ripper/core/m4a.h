// The M4A container of ALAC and AAC output, built in memory: "ftyp", a "moov" with one sound track,
// its sample tables and the item list made from the tags and cover, then one "mdat" with every
// frame. Pure functions, callable from any thread; the writer reports no error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "apps/ripper/core/byte_writer.h"
#include "apps/ripper/core/cover.h"
#include "apps/ripper/core/tags.h"

namespace sonvella::ripper {

struct SampleRun {
  std::uint32_t count = 0;
  std::uint32_t delta = 0;
};

// What the codec side hands the writer.
struct M4aTrack {
  std::string_view entry_type;  // "alac" or "mp4a"
  Bytes entry_boxes;            // the codec box(es) that end the sample entry
  std::vector<Bytes> frames;    // one sample each, in playing order
  std::vector<SampleRun> runs;  // the "stts" entries
  std::uint32_t duration = 0;   // in 1/44100 s
  std::vector<Bytes> extra_items;  // complete items placed last in "ilst"
};

// u32 size, type, payload.
Bytes write_box(std::string_view type, std::span<const std::uint8_t> payload);
// A version-0 full box: 00, three flag bytes (the last one `flags`), then the body.
Bytes write_full_box(std::string_view type, std::uint8_t flags, std::span<const std::uint8_t> body);
// An item box holding its "data" box (type code, locale 0, the value).
Bytes write_ilst_item(std::string_view code, std::uint32_t type_code, std::span<const std::uint8_t> value);
// A "----" item: "mean" com.apple.iTunes, "name", and a UTF-8 "data".
Bytes write_freeform_atom(std::string_view name, std::string_view value);

// The complete "moov" with `chunk_offset` in "stco".
Bytes build_moov(const M4aTrack& track, const TagList& tags, const std::optional<Cover>& cover,
                 std::uint32_t chunk_offset);

// The whole file: "ftyp", "moov", "mdat". Sizes are 32-bit: the file must stay below 4 GiB, which
// one CD track never comes near.
Bytes write_m4a(const M4aTrack& track, const TagList& tags, const std::optional<Cover>& cover);

}  // namespace sonvella::ripper
