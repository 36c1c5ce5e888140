// MP3 output through LAME, loaded at run time: finding and loading the library once per process,
// and encoding one track to the ID3v2.4 tag followed by the LAME stream with its tag frame.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "apps/ripper/core/byte_writer.h"
#include "apps/ripper/core/cover.h"
#include "apps/ripper/core/tags.h"
#include "common/rip_format.h"

namespace sonvella::ripper {

inline constexpr std::string_view lame_library_name = "libmp3lame.so.0";

// Where LAME is looked for, in order: the file `SONVELLA_LAME` names, the program's folder, its
// "resources" folder (the first of these that exists is loaded), else the system loader by name.
struct LameSearch {
  std::optional<std::filesystem::path> variable;
  std::optional<std::filesystem::path> program_folder;
  bool system_loader = true;
};

// The search of this process: `SONVELLA_LAME` and the folder of the running executable.
LameSearch default_lame_search();

// Encodes CD audio (an odd last byte ignored). The first call of the process loads LAME with
// `search` (null: `default_lame_search()`) and keeps the outcome, a failure included, until the
// process ends; later searches are not consulted. Safe to call from several threads.
// Failures: "The MP3 encoder (LAME) is missing", "dlopen failed ({})", "dlsym failed ({})",
// "The MP3 encoder didn't start", "The MP3 encoder refused its settings", "MP3 encoding failed ({})".
std::expected<Bytes, std::string> encode_mp3(std::span<const std::uint8_t> pcm, Mp3Quality quality,
                                             const TagList& tags, const std::optional<Cover>& cover,
                                             const LameSearch* search = nullptr);

}  // namespace sonvella::ripper
