// Reading what is inside a file on a card: its bytes, or the tags of a music file through the
// library's tag reader, which the wiring hands in (the library lies above this part).
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "apps/desktop/cards/card_paths.h"
#include "apps/desktop/core/commands/command.h"

namespace sonvella {

// The page reads only its own small files this way; anything larger is refused rather than held.
inline constexpr std::uint64_t card_read_limit = std::uint64_t{64} << 20;

// The whole file, links followed beneath the card. Refuses what isn't a regular file, and files
// over card_read_limit, with "NotReadableError: That file is too big to read"; never blocks on a
// FIFO. Any thread; no lock.
std::expected<Bytes, std::string> read_card_file(const ResolvedCardPath& path);

// What fs_tags answers of one music file.
struct CardTags {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::string> album_artist;
  std::optional<std::int64_t> track_no;
  std::optional<std::int64_t> disc_no;
  double duration = 0;
  bool sonvella = false;  // the audio keeps every sample exactly
};

// Reads the tags of the file open at `open_path` (a /proc/self/fd path); `name` is the file's own
// name, for readers that judge a file by its extension. Failure: the reader's text (dropped).
using CardTagReader =
    std::function<std::expected<CardTags, std::string>(const std::filesystem::path& open_path, std::string_view name)>;

// CardTags as JSON with its eight members in order, or null when the file can't be read as music.
// Only a resolution failure or a path leaving the card is a failure. Any thread; no lock.
std::expected<nlohmann::ordered_json, std::string> read_card_tags(const ResolvedCardPath& path,
                                                                  const CardTagReader& reader);

}  // namespace sonvella
