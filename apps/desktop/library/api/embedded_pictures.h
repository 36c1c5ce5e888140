// The pictures embedded in an audio file's tags, in file order, with their picture type and
// declared MIME type: what album covers are taken from. Uses TagLib, like the tag adapter, but
// only for pictures.
#pragma once
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sonvella {

struct EmbeddedPicture {
  int type = 0;                          // ID3v2/FLAC numbering; 3 is the front cover
  std::optional<std::string> mime_type;  // as declared ("image/png"); none when the file declares none
  std::string data;
};

// Every picture of every tag, in the order of the tags and of the pictures in each; the reader's
// sentence when the file can't be read. Any thread; reads the file, so never under the library lock.
std::expected<std::vector<EmbeddedPicture>, std::string> read_embedded_pictures(const std::filesystem::path& path);

}  // namespace sonvella
