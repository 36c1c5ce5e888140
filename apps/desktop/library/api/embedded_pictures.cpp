/*
 * Collects the pictures embedded in an audio file through TagLib. The file is opened once, its
 * concrete type picks where pictures are looked for, and small helpers turn each container's form
 * into the same record of type, declared MIME type and bytes. All helpers append to one list, so
 * the order found is kept and duplicates remain.
 */
#include "apps/desktop/library/api/embedded_pictures.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>

#include "platform/regular_file.h"

namespace sonvella {
namespace {

// An empty MIME type becomes none, so callers can tell "not declared" from a real value; `true`
// asks for UTF-8.
std::optional<std::string> declared(const TagLib::String& mime) {
  if (mime.isEmpty()) return std::nullopt;
  return mime.to8Bit(true);
}

// Copies the bytes with their length, as image data contains zero bytes and belongs to a file
// object that is closed on return.
std::string bytes_of(const TagLib::ByteVector& data) { return std::string(data.data(), data.size()); }

void add_id3v2(TagLib::ID3v2::Tag* tag, std::vector<EmbeddedPicture>& out) {
  if (!tag) return;
  for (auto* frame : tag->frameList("APIC")) {
    // The frame list holds base-class pointers; a frame that isn't an attached picture is skipped.
    const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (!picture) continue;
    out.push_back({static_cast<int>(picture->type()), declared(picture->mimeType()), bytes_of(picture->picture())});
  }
}

void add_flac_pictures(const TagLib::List<TagLib::FLAC::Picture*>& pictures, std::vector<EmbeddedPicture>& out) {
  for (const auto* picture : pictures)
    out.push_back({static_cast<int>(picture->type()), declared(picture->mimeType()), bytes_of(picture->data())});
}

void add_mp4(TagLib::MP4::File& file, std::vector<EmbeddedPicture>& out) {
  auto* tag = file.tag();
  if (!tag || !tag->contains("covr")) return;
  for (const auto& art : tag->item("covr").toCoverArtList()) {
    std::optional<std::string> mime;
    switch (art.format()) {
      case TagLib::MP4::CoverArt::JPEG: mime = "image/jpeg"; break;
      case TagLib::MP4::CoverArt::PNG: mime = "image/png"; break;
      case TagLib::MP4::CoverArt::BMP: mime = "image/bmp"; break;
      case TagLib::MP4::CoverArt::GIF: mime = "image/gif"; break;
      // Any other format keeps the picture but leaves its MIME type unset.
      default: break;
    }
    // MP4 cover art carries no picture type: each counts as a front cover.
    out.push_back({3, mime, bytes_of(art.data())});
  }
}

}  // namespace

std::expected<std::vector<EmbeddedPicture>, std::string> read_embedded_pictures(const std::filesystem::path& path) {
  // Stops early unless the path opens as a regular file; TagLib then opens the path itself.
  if (const auto probe = platform::open_regular_file(path, O_RDONLY); !probe.fd)
    return std::unexpected(std::string("This file can't be read"));
  // `false` skips the audio properties, which aren't needed for pictures.
  TagLib::FileRef ref(path.c_str(), false);
  if (ref.isNull() || !ref.file()->isValid()) return std::unexpected(std::string("This file can't be read"));
  std::vector<EmbeddedPicture> pictures;
  TagLib::File* file = ref.file();
  if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
    // A FLAC file can hold an ID3v2 tag beside its own picture blocks; both are read, ID3v2 first.
    if (flac->hasID3v2Tag()) add_id3v2(flac->ID3v2Tag(), pictures);
    add_flac_pictures(flac->pictureList(), pictures);
  } else if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
    if (mpeg->hasID3v2Tag()) add_id3v2(mpeg->ID3v2Tag(), pictures);
  } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
    add_mp4(*mp4, pictures);
  } else if (auto* vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File*>(file)) {
    // Ogg comments store pictures as FLAC picture blocks, hence the shared helper.
    if (vorbis->tag()) add_flac_pictures(vorbis->tag()->pictureList(), pictures);
  } else if (auto* opus = dynamic_cast<TagLib::Ogg::Opus::File*>(file)) {
    if (opus->tag()) add_flac_pictures(opus->tag()->pictureList(), pictures);
  } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
    if (wav->hasID3v2Tag()) add_id3v2(wav->ID3v2Tag(), pictures);
  } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
    if (aiff->hasID3v2Tag()) add_id3v2(aiff->tag(), pictures);
  }
  // A readable file of another type, or one without pictures, gives an empty list, not an error.
  return pictures;
}

}  // namespace sonvella
