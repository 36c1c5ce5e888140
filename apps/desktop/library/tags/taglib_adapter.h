// The audio tag reader behind our own key tables: recognises a file's format from its content,
// measures its audio properties and lists every tag it holds as items with the format's own keys;
// and the pictures embedded in those tags, which album covers are taken from. The only module that
// includes TagLib headers, so that every read of a library file through TagLib is bounded alike.
#pragma once
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sonvella {

enum class AudioFormat { flac, mpeg, mp4, ogg_vorbis, opus, speex, ogg_flac, wav, aiff, ape, mpc, wavpack };

enum class TagKind { id3v2, id3v1, xiph, mp4, ape, riff_info };

// One item of a tag. `key` is the format's own key: an ID3v2 frame id ("TIT2"), "TXXX:" and the
// description of a user-text frame, an upper-case Vorbis or APE field name, an MP4 atom name or
// free-form name, a RIFF INFO chunk id. Numbers and flags of MP4 atoms come as decimal text.
struct TagItem {
  std::string key;
  std::optional<std::string> text;  // none when the value isn't text
  std::string description;          // comments only
};

struct FoundTag {
  TagKind kind;
  std::vector<TagItem> items;  // in the order the file stores them, as far as the format keeps one
  std::size_t pictures = 0;
  bool is_tag = true;  // false for FLAC picture blocks found without any Vorbis comment block
};

struct AudioReading {
  AudioFormat format;
  std::int64_t duration_ms = 0;
  std::optional<std::uint32_t> bit_rate;     // kilobits per second
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint8_t> bit_depth;     // lossless codecs only
  bool mp4_alac = false;
  std::vector<FoundTag> tags;  // in the reader's fixed order for the format
};

// Reads the file; the reader's own sentence when it can't be opened or isn't audio it knows.
// Any thread; shares nothing between calls.
std::expected<AudioReading, std::string> read_audio_file(const std::filesystem::path& path);
// As above for a file reached by another path (a /proc/self/fd link to an open file): `name`, the
// file's own name, stands in for the path's wherever the extension counts.
std::expected<AudioReading, std::string> read_audio_file(const std::filesystem::path& path,
                                                         const std::filesystem::path& name);

struct EmbeddedPicture {
  int type = 0;                          // ID3v2/FLAC numbering; 3 is the front cover
  std::optional<std::string> mime_type;  // as declared ("image/png"); none when the file declares none
  std::string data;
};

// Every picture of every tag, in the order of the tags and of the pictures in each; the reader's
// sentence when the file can't be read. The file is read as read_audio_file reads it, so a huge
// file with nothing where its audio should be is given up at once. Any thread; reads the file, so
// never under the library lock.
std::expected<std::vector<EmbeddedPicture>, std::string> read_embedded_pictures(const std::filesystem::path& path);

}  // namespace sonvella
