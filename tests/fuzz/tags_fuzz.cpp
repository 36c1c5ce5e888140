// Fuzz target: any bytes as an audio file read by the tag reader. The file's first bytes choose the
// extension its format is known by (a mutated FLAC stays a FLAC), so every format's reader is reached.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "apps/desktop/library/tags/tag_reader.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

std::string_view extension_for(std::string_view bytes) {
  const auto at = [&](std::size_t offset, std::string_view magic) {
    return bytes.size() >= offset && bytes.substr(offset).starts_with(magic);
  };
  if (at(0, "fLaC")) return ".flac";
  if (at(0, "OggS")) return bytes.find("OpusHead") != std::string_view::npos ? ".opus" : ".ogg";
  if (at(4, "ftyp")) return ".m4a";
  if (at(0, "RIFF")) return ".wav";
  if (at(0, "FORM")) return ".aiff";
  if (at(0, "ID3") && bytes.find("fLaC") != std::string_view::npos) return ".flac";
  // Anything else, MP3 included, cycles through every extension by its length.
  constexpr std::string_view any[] = {".mp3", ".flac", ".m4a", ".ogg", ".opus", ".wav", ".aiff"};
  return at(0, "ID3") || at(0, "\xFF") ? ".mp3" : any[bytes.size() % std::size(any)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = sonvella::fuzz::as_text(data, size);
  const sonvella::fuzz::MemoryFile file(std::span<const std::uint8_t>(data, size));
  (void)sonvella::read_tags(file.path(), std::string("input") + std::string(extension_for(bytes)));
  return 0;
}
