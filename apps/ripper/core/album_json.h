// The JSON form of `AlbumMeta` and `TrackMeta`: written with every member in record order (null
// for none), and read back from the page's argument by the record's own rules and failure texts.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "apps/ripper/core/album_meta.h"

namespace sonvella::ripper {

// All 22 members (7 per track) in record order; none written as null. Pure.
nlohmann::ordered_json album_meta_json(const AlbumMeta& album);

// Reads an album from a parsed JSON value (names in byte order, each once). Failure texts:
// "missing field `{}`", "invalid type: {found}, expected {}", "invalid value: integer `{}`,
// expected {}" (expected "a string", "a boolean", "u8", "u32", "a sequence", "struct AlbumMeta",
// "struct TrackMeta"). Pure.
std::expected<AlbumMeta, std::string> read_album_meta(const nlohmann::json& value);

}  // namespace sonvella::ripper
