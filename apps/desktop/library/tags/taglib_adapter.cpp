#include "apps/desktop/library/tags/taglib_adapter.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unknownframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "apps/desktop/library/database/path_text.h"
#include "platform/unique_fd.h"

namespace sonvella {
namespace {

// TagLib's own diagnostics would flood standard error during a scan; its failures reach us as
// invalid files instead.
class SilentListener final : public TagLib::DebugListener {
 public:
  void printMessage(const TagLib::String&) override {}
};

void silence_taglib() {
  static SilentListener listener;
  static const bool once = (TagLib::setDebugListener(&listener), true);
  (void)once;
}

std::string utf8(const TagLib::String& text) { return text.to8Bit(true); }

// A read-only file for TagLib that answers exactly as its own file stream would, from a few
// windows of the file read with one system call each. TagLib's stream seeks (a system call each)
// before most reads and asks the file's size with three more, some twenty calls for a small file;
// its reads cluster at the file's start and end, which two or three windows hold. The size is
// taken once, at opening.
class WindowedFileStream final : public TagLib::IOStream {
 public:
  // Regular files only, opened without waiting (a named pipe would wait for a writer). A scan opens
  // thousands a second, listed as regular files already: one open and one fstat each.
  explicit WindowedFileStream(const char* path)
      : name_(path), fd_(::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {
    struct stat info {};
    if (!fd_ || ::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      fd_.reset();
      return;
    }
    size_ = static_cast<long>(info.st_size);
  }

  ~WindowedFileStream() override {
    for (auto& window : windows_) give_back(std::move(window.bytes));
  }

  TagLib::FileName name() const override { return name_.c_str(); }

  TagLib::ByteVector readBlock(unsigned long length) override {
    if (!isOpen() || length == 0) return {};
    if (length <= search_step) {
      // Spent: the search meets what looks like the file's end, and the file is given up.
      if (searched_ >= search_budget) return {};
      searched_ += static_cast<long>(length);
    }
    // TagLib's own stream trims only a read longer than both its buffer and the file.
    if (length > 1024 && length > static_cast<unsigned long>(size_)) length = static_cast<unsigned long>(size_);
    const long available = position_ >= size_ ? 0 : std::min(static_cast<long>(length), size_ - position_);
    if (available <= 0) return {};
    TagLib::ByteVector block;
    if (available <= window_size) {
      if (const Window* window = window_holding(position_, available)) {
        block.setData(window->bytes.get() + (position_ - window->start), static_cast<unsigned int>(available));
        position_ += available;
        return block;
      }
    }
    block.resize(static_cast<unsigned int>(available));
    const long got = read_at(block.data(), available, position_);
    block.resize(static_cast<unsigned int>(got));
    position_ += got;
    return block;
  }

  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return static_cast<bool>(fd_); }

  void seek(long offset, Position from) override {
    if (!isOpen()) return;
    const long base = from == Beginning ? 0 : from == Current ? position_ : size_;
    // A seek before the start fails and leaves the position, as fseek does.
    if (offset < 0 && base < -offset) return;
    position_ = base + offset;
  }

  long tell() const override { return position_; }
  long length() override { return isOpen() ? size_ : 0; }
  void truncate(long) override {}

 private:
  static constexpr long window_size = 16 * 1024;
  // TagLib looks for a format's first frame (and for some tags) in steps of its buffer size, on
  // through the whole file when nothing is found: a 100 GiB sparse file named .flac held a scan for
  // minutes. Its reads of that size stop after a few MiB all told. Tags, blocks and frames are read
  // in one piece each, so a real file's searches stay far within this, junk or padding before its
  // audio included; a file with nothing where its audio should start is given up at once.
  static constexpr unsigned long search_step = 1024;
  static constexpr long search_budget = 4L << 20;
  static constexpr std::size_t max_windows = 3;

  // A window's bytes: `size` of them read into `bytes`, which holds window_size.
  struct Window {
    long start = 0;
    std::unique_ptr<char[]> bytes;
    long size = 0;
  };

  // Each thread keeps the buffers of the file it read last for the next: a scan reads thousands
  // of files a second on each, and a fresh 16 KiB buffer each time made the heap sort its small
  // free pieces again at every one.
  static std::vector<std::unique_ptr<char[]>>& spare_buffers() {
    thread_local std::vector<std::unique_ptr<char[]>> spare;
    return spare;
  }
  static std::unique_ptr<char[]> take_buffer() {
    auto& spare = spare_buffers();
    if (spare.empty()) return std::make_unique_for_overwrite<char[]>(window_size);
    auto buffer = std::move(spare.back());
    spare.pop_back();
    return buffer;
  }
  static void give_back(std::unique_ptr<char[]> buffer) {
    auto& spare = spare_buffers();
    if (buffer && spare.size() < max_windows) spare.push_back(std::move(buffer));
  }

  long read_at(char* into, long count, long offset) {
    long done = 0;
    while (done < count) {
      const ssize_t got = ::pread(fd_.get(), into + done, static_cast<std::size_t>(count - done), offset + done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += got;
    }
    return done;
  }

  // The window holding [offset, offset + count), read in when none does: one ending at the file's
  // end for reads near it (TagLib looks backwards from there), else one from the read's page on.
  const Window* window_holding(long offset, long count) {
    for (const auto& window : windows_)
      if (offset >= window.start && offset + count <= window.start + window.size) return &window;
    long start = offset + window_size > size_ ? std::max(0L, size_ - window_size) : offset & ~4095L;
    if (offset + count > start + window_size) start = offset;
    std::unique_ptr<char[]> buffer;
    if (windows_.size() == max_windows) {
      buffer = std::move(windows_.front().bytes);
      windows_.erase(windows_.begin());
    } else {
      buffer = take_buffer();
    }
    Window& window = windows_.emplace_back(Window{start, std::move(buffer), 0});
    window.size = read_at(window.bytes.get(), std::min(window_size, size_ - start), start);
    if (offset + count > window.start + window.size) return nullptr;
    return &window;
  }

  std::string name_;
  platform::UniqueFd fd_;
  long size_ = 0;
  long position_ = 0;
  long searched_ = 0;  // bytes of search-sized reads so far
  std::vector<Window> windows_;
};

std::string upper_ascii(std::string text) {
  for (auto& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The content's format, looking past any ID3v2 tags at the start; none when nothing matches.
// Reads through the stream the tag reader then uses, so the file is opened once.
std::optional<AudioFormat> sniff_format(TagLib::IOStream& stream) {
  std::array<unsigned char, 64> head{};
  long offset = 0;
  bool had_id3 = false;
  for (int guard = 0; guard < 8; ++guard) {
    stream.seek(offset);
    const TagLib::ByteVector block = stream.readBlock(head.size());
    if (block.size() < 12) return had_id3 ? std::optional(AudioFormat::mpeg) : std::nullopt;
    head.fill(0);
    std::memcpy(head.data(), block.data(), block.size());
    if (std::memcmp(head.data(), "ID3", 3) != 0) break;
    had_id3 = true;
    const long size = (long(head[6] & 0x7F) << 21) | (long(head[7] & 0x7F) << 14) | (long(head[8] & 0x7F) << 7) |
                      long(head[9] & 0x7F);
    offset += 10 + size + ((head[5] & 0x10) ? 10 : 0);
  }
  stream.seek(0);
  const auto at = [&](std::size_t i, const char* magic) { return std::memcmp(head.data() + i, magic, std::strlen(magic)) == 0; };
  if (at(0, "fLaC")) return AudioFormat::flac;
  if (at(0, "RIFF") && at(8, "WAVE")) return AudioFormat::wav;
  if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC"))) return AudioFormat::aiff;
  if (at(4, "ftyp")) return AudioFormat::mp4;
  if (at(0, "MAC ")) return AudioFormat::ape;
  if (at(0, "MPCK") || at(0, "MP+")) return AudioFormat::mpc;
  if (at(0, "wvpk")) return AudioFormat::wavpack;
  if (at(0, "OggS")) {
    // The first packet of the first page names the codec.
    const std::size_t segments = head[26];
    const std::size_t packet = 27 + segments;
    if (packet + 8 > head.size()) return std::nullopt;
    if (at(packet, "OpusHead")) return AudioFormat::opus;
    if (at(packet, "\x01vorbis")) return AudioFormat::ogg_vorbis;
    if (at(packet, "Speex   ")) return AudioFormat::speex;
    if (at(packet, "\x7F" "FLAC")) return AudioFormat::ogg_flac;
    return std::nullopt;
  }
  if (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0) return AudioFormat::mpeg;
  if (had_id3) return AudioFormat::mpeg;
  return std::nullopt;
}

// For content that names no format (an MP3 with leading junk), the extension decides.
std::optional<AudioFormat> format_from_extension(const std::string& extension) {
  if (extension == "mp3") return AudioFormat::mpeg;
  if (extension == "flac") return AudioFormat::flac;
  if (extension == "m4a" || extension == "mp4") return AudioFormat::mp4;
  if (extension == "ogg") return AudioFormat::ogg_vorbis;
  if (extension == "opus") return AudioFormat::opus;
  if (extension == "wav") return AudioFormat::wav;
  if (extension == "aif" || extension == "aiff") return AudioFormat::aiff;
  return std::nullopt;
}

// The format the content names, else the one the file name's extension names.
std::optional<AudioFormat> format_of(TagLib::IOStream& stream, const std::filesystem::path& name) {
  if (const auto format = sniff_format(stream)) return format;
  return format_from_extension(file_extension_lower(name.native()));
}

FoundTag id3v2_items(TagLib::ID3v2::Tag* tag) {
  FoundTag found{TagKind::id3v2, {}, 0};
  for (auto* frame : tag->frameList()) {
    const std::string id(frame->frameID().data(), frame->frameID().size());
    if (auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)) {
      found.items.push_back({"COMM", utf8(comment->text()), utf8(comment->description())});
    } else if (auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
      const auto fields = user->fieldList();
      const std::string key = "TXXX:" + utf8(user->description());
      for (unsigned i = 1; i < fields.size(); ++i) found.items.push_back({key, utf8(fields[i]), {}});
      if (fields.size() < 2) found.items.push_back({key, std::string(), {}});
    } else if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
      for (const auto& field : text->fieldList()) {
        std::string value = utf8(field);
        // A genre given as an ID3v1 genre number reads as its name.
        if (id == "TCON" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos &&
            value.size() < 4) {
          const auto name = TagLib::ID3v1::genre(std::stoi(value));
          if (!name.isEmpty()) value = utf8(name);
        }
        found.items.push_back({id, std::move(value), {}});
      }
    } else if (dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
      ++found.pictures;
    } else {
      found.items.push_back({id, std::nullopt, {}});
    }
  }
  return found;
}

FoundTag id3v1_items(TagLib::ID3v1::Tag* tag) {
  FoundTag found{TagKind::id3v1, {}, 0};
  const auto add = [&](const char* key, const TagLib::String& value) {
    if (!value.isEmpty()) found.items.push_back({key, utf8(value), {}});
  };
  add("TITLE", tag->title());
  add("ARTIST", tag->artist());
  add("ALBUM", tag->album());
  if (tag->year()) found.items.push_back({"YEAR", std::to_string(tag->year()), {}});
  if (!tag->comment().isEmpty()) found.items.push_back({"COMMENT", utf8(tag->comment()), {}});
  if (tag->track()) found.items.push_back({"TRACKNUMBER", std::to_string(tag->track()), {}});
  add("GENRE", tag->genre());
  return found;
}

FoundTag xiph_items(TagLib::Ogg::XiphComment* tag, std::size_t extra_pictures) {
  FoundTag found{TagKind::xiph, {}, tag->pictureList().size() + extra_pictures};
  for (const auto& [key, values] : tag->fieldListMap()) {
    const std::string name = upper_ascii(utf8(key));
    for (const auto& value : values) found.items.push_back({name, utf8(value), {}});
  }
  return found;
}

FoundTag mp4_items(TagLib::MP4::Tag* tag) {
  FoundTag found{TagKind::mp4, {}, 0};
  for (const auto& [key_text, item] : tag->itemMap()) {
    const std::string key = utf8(key_text);
    if (key == "covr") {
      found.pictures += item.toCoverArtList().size();
    } else if (key == "trkn" || key == "disk") {
      found.items.push_back({key, std::to_string(item.toIntPair().first), {}});
    } else if (key == "cpil" || key == "pgap" || key == "pcst") {
      found.items.push_back({key, item.toBool() ? "1" : "0", {}});
    } else if (key == "tmpo") {
      found.items.push_back({key, std::to_string(item.toInt()), {}});
    } else if (key == "gnre") {
      const auto name = TagLib::ID3v1::genre(item.toInt() - 1);
      found.items.push_back({"©gen", name.isEmpty() ? std::nullopt : std::optional(utf8(name)), {}});
    } else {
      const auto values = item.toStringList();
      if (values.isEmpty()) found.items.push_back({key, std::nullopt, {}});
      for (const auto& value : values) found.items.push_back({key, utf8(value), {}});
    }
  }
  return found;
}

FoundTag ape_items(TagLib::APE::Tag* tag) {
  FoundTag found{TagKind::ape, {}, 0};
  for (const auto& [key_text, item] : tag->itemListMap()) {
    const std::string key = upper_ascii(utf8(key_text));
    if (item.type() == TagLib::APE::Item::Text) {
      for (const auto& value : item.values()) found.items.push_back({key, utf8(value), {}});
    } else if (item.type() == TagLib::APE::Item::Binary && key.starts_with("COVER ART")) {
      ++found.pictures;
    } else {
      found.items.push_back({key, std::nullopt, {}});
    }
  }
  return found;
}

FoundTag info_items(TagLib::RIFF::Info::Tag* tag) {
  FoundTag found{TagKind::riff_info, {}, 0};
  for (const auto& [key, value] : tag->fieldListMap())
    found.items.push_back({std::string(key.data(), key.size()), utf8(value), {}});
  return found;
}

const char* const damaged_text = "The file is damaged or isn't audio";

// Opens the file as `File`, refuses it when TagLib found no audio (it accepts some files with none,
// such as a text file named .mp3: audio has a sample rate), reads the properties (with the bit
// depth where the format keeps one) and lets `collect` list the tags in the format's fixed order.
template <class File, class... Extra, class Collect>
std::expected<AudioReading, std::string> read_as(AudioFormat format, TagLib::IOStream* stream, Collect collect,
                                                 Extra... extra) {
  File file(stream, extra..., true, TagLib::AudioProperties::Average);
  const auto* properties = file.audioProperties();
  if (!file.isValid() || !properties || properties->sampleRate() <= 0) return std::unexpected(damaged_text);
  AudioReading reading{format};
  reading.duration_ms = properties->lengthInMilliseconds();
  if (properties->bitrate() > 0) reading.bit_rate = static_cast<std::uint32_t>(properties->bitrate());
  reading.sample_rate = static_cast<std::uint32_t>(properties->sampleRate());
  if constexpr (requires { properties->bitsPerSample(); }) {
    const int bits = properties->bitsPerSample();
    if (bits > 0 && bits < 256) reading.bit_depth = static_cast<std::uint8_t>(bits);
  }
  collect(file, reading);
  return reading;
}

void id3v2_ape_id3v1(auto& file, AudioReading& reading) {
  if constexpr (requires { file.hasID3v2Tag(); })
    if (file.hasID3v2Tag()) reading.tags.push_back(id3v2_items(file.ID3v2Tag()));
  if (file.hasAPETag()) reading.tags.push_back(ape_items(file.APETag()));
  if (file.hasID3v1Tag()) reading.tags.push_back(id3v1_items(file.ID3v1Tag()));
}

void xiph_only(auto& file, AudioReading& reading) {
  if (file.tag()) reading.tags.push_back(xiph_items(file.tag(), 0));
}

std::expected<AudioReading, std::string> read_format(TagLib::IOStream* stream, AudioFormat format) {
  auto* const frames = TagLib::ID3v2::FrameFactory::instance();
  switch (format) {
    case AudioFormat::flac:
      return read_as<TagLib::FLAC::File>(format, stream, [](auto& file, AudioReading& reading) {
        const std::size_t blocks = file.pictureList().size();
        if (file.hasXiphComment()) reading.tags.push_back(xiph_items(file.xiphComment(), blocks));
        if (file.hasID3v2Tag()) reading.tags.push_back(id3v2_items(file.ID3v2Tag()));
        if (file.hasID3v1Tag()) reading.tags.push_back(id3v1_items(file.ID3v1Tag()));
        // Picture blocks belong with the Vorbis comments; without them they still count as art.
        if (!file.hasXiphComment() && blocks) reading.tags.push_back({TagKind::xiph, {}, blocks, false});
      }, frames);
    case AudioFormat::mpeg:
      return read_as<TagLib::MPEG::File>(format, stream, [](auto& file, AudioReading& reading) {
        id3v2_ape_id3v1(file, reading);
      }, frames);
    case AudioFormat::mp4: {
      auto reading = read_as<TagLib::MP4::File>(format, stream, [](auto& file, AudioReading& reading) {
        reading.mp4_alac = file.audioProperties()->codec() == TagLib::MP4::Properties::ALAC;
        if (file.hasMP4Tag()) reading.tags.push_back(mp4_items(file.tag()));
      });
      // TagLib reports a bit depth for AAC too; only ALAC keeps one.
      if (reading && !reading->mp4_alac) reading->bit_depth.reset();
      return reading;
    }
    case AudioFormat::ogg_vorbis:
      return read_as<TagLib::Ogg::Vorbis::File>(format, stream, [](auto& f, AudioReading& r) { xiph_only(f, r); });
    case AudioFormat::opus:
      return read_as<TagLib::Ogg::Opus::File>(format, stream, [](auto& f, AudioReading& r) { xiph_only(f, r); });
    case AudioFormat::speex:
      return read_as<TagLib::Ogg::Speex::File>(format, stream, [](auto& f, AudioReading& r) { xiph_only(f, r); });
    case AudioFormat::ogg_flac:
      return read_as<TagLib::Ogg::FLAC::File>(format, stream, [](auto& file, AudioReading& reading) {
        if (file.hasXiphComment()) reading.tags.push_back(xiph_items(file.tag(), 0));
      });
    case AudioFormat::wav:
      return read_as<TagLib::RIFF::WAV::File>(format, stream, [](auto& file, AudioReading& reading) {
        if (file.hasID3v2Tag()) reading.tags.push_back(id3v2_items(file.ID3v2Tag()));
        if (file.hasInfoTag()) reading.tags.push_back(info_items(file.InfoTag()));
      });
    case AudioFormat::aiff:
      return read_as<TagLib::RIFF::AIFF::File>(format, stream, [](auto& file, AudioReading& reading) {
        if (file.hasID3v2Tag()) reading.tags.push_back(id3v2_items(file.tag()));
      });
    case AudioFormat::ape:
      return read_as<TagLib::APE::File>(format, stream, [](auto& f, AudioReading& r) { id3v2_ape_id3v1(f, r); });
    case AudioFormat::mpc:
      return read_as<TagLib::MPC::File>(format, stream, [](auto& f, AudioReading& r) { id3v2_ape_id3v1(f, r); });
    case AudioFormat::wavpack:
      return read_as<TagLib::WavPack::File>(format, stream, [](auto& f, AudioReading& r) { id3v2_ape_id3v1(f, r); });
  }
  return std::unexpected(damaged_text);
}

std::optional<std::string> declared_mime_type(const TagLib::String& mime) {
  if (mime.isEmpty()) return std::nullopt;
  return mime.to8Bit(true);
}

std::string picture_bytes(const TagLib::ByteVector& data) { return std::string(data.data(), data.size()); }

void add_id3v2_pictures(TagLib::ID3v2::Tag* tag, std::vector<EmbeddedPicture>& out) {
  if (!tag) return;
  for (auto* frame : tag->frameList("APIC")) {
    const auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
    if (!picture) continue;
    out.push_back({static_cast<int>(picture->type()), declared_mime_type(picture->mimeType()),
                   picture_bytes(picture->picture())});
  }
}

void add_flac_pictures(const TagLib::List<TagLib::FLAC::Picture*>& pictures, std::vector<EmbeddedPicture>& out) {
  for (const auto* picture : pictures)
    out.push_back({static_cast<int>(picture->type()), declared_mime_type(picture->mimeType()),
                   picture_bytes(picture->data())});
}

void add_mp4_pictures(TagLib::MP4::File& file, std::vector<EmbeddedPicture>& out) {
  auto* tag = file.tag();
  if (!tag || !tag->contains("covr")) return;
  for (const auto& art : tag->item("covr").toCoverArtList()) {
    std::optional<std::string> mime;
    switch (art.format()) {
      case TagLib::MP4::CoverArt::JPEG: mime = "image/jpeg"; break;
      case TagLib::MP4::CoverArt::PNG: mime = "image/png"; break;
      case TagLib::MP4::CoverArt::BMP: mime = "image/bmp"; break;
      case TagLib::MP4::CoverArt::GIF: mime = "image/gif"; break;
      default: break;
    }
    // MP4 cover art carries no picture type: each counts as a front cover.
    out.push_back({3, mime, picture_bytes(art.data())});
  }
}

// Opens the file as `File` without measuring its audio and lets `collect` gather its pictures;
// false when TagLib found no file of that format.
template <class File, class... Extra, class Collect>
bool pictures_as(TagLib::IOStream* stream, std::vector<EmbeddedPicture>& out, Collect collect, Extra... extra) {
  File file(stream, extra..., false);
  if (!file.isValid()) return false;
  collect(file, out);
  return true;
}

bool read_pictures(TagLib::IOStream* stream, AudioFormat format, std::vector<EmbeddedPicture>& out) {
  auto* const frames = TagLib::ID3v2::FrameFactory::instance();
  switch (format) {
    case AudioFormat::flac:
      return pictures_as<TagLib::FLAC::File>(stream, out, [](auto& file, auto& pictures) {
        if (file.hasID3v2Tag()) add_id3v2_pictures(file.ID3v2Tag(), pictures);
        add_flac_pictures(file.pictureList(), pictures);
      }, frames);
    case AudioFormat::mpeg:
      return pictures_as<TagLib::MPEG::File>(stream, out, [](auto& file, auto& pictures) {
        if (file.hasID3v2Tag()) add_id3v2_pictures(file.ID3v2Tag(), pictures);
      }, frames);
    case AudioFormat::mp4:
      return pictures_as<TagLib::MP4::File>(stream, out, [](auto& file, auto& pictures) { add_mp4_pictures(file, pictures); });
    case AudioFormat::ogg_vorbis:
      return pictures_as<TagLib::Ogg::Vorbis::File>(stream, out, [](auto& file, auto& pictures) {
        if (file.tag()) add_flac_pictures(file.tag()->pictureList(), pictures);
      });
    case AudioFormat::opus:
      return pictures_as<TagLib::Ogg::Opus::File>(stream, out, [](auto& file, auto& pictures) {
        if (file.tag()) add_flac_pictures(file.tag()->pictureList(), pictures);
      });
    case AudioFormat::wav:
      return pictures_as<TagLib::RIFF::WAV::File>(stream, out, [](auto& file, auto& pictures) {
        if (file.hasID3v2Tag()) add_id3v2_pictures(file.ID3v2Tag(), pictures);
      });
    case AudioFormat::aiff:
      return pictures_as<TagLib::RIFF::AIFF::File>(stream, out, [](auto& file, auto& pictures) {
        if (file.hasID3v2Tag()) add_id3v2_pictures(file.tag(), pictures);
      });
    // Covers are taken from the formats above only.
    case AudioFormat::speex: case AudioFormat::ogg_flac: case AudioFormat::ape: case AudioFormat::mpc:
    case AudioFormat::wavpack:
      return true;
  }
  return false;
}

}  // namespace

std::expected<AudioReading, std::string> read_audio_file(const std::filesystem::path& path) {
  return read_audio_file(path, path.filename());
}

std::expected<AudioReading, std::string> read_audio_file(const std::filesystem::path& path,
                                                         const std::filesystem::path& name) {
  silence_taglib();
  WindowedFileStream stream(path.c_str());
  if (!stream.isOpen()) return std::unexpected(std::string("The file can't be opened"));
  try {
    const auto format = format_of(stream, name);
    if (!format) return std::unexpected(std::string("This isn't an audio file Sonvella can read"));
    return read_format(&stream, *format);
  } catch (const std::exception&) {
    return std::unexpected(std::string(damaged_text));
  }
}

std::expected<std::vector<EmbeddedPicture>, std::string> read_embedded_pictures(const std::filesystem::path& path) {
  silence_taglib();
  const auto unreadable = [] { return std::unexpected(std::string("This file can't be read")); };
  WindowedFileStream stream(path.c_str());
  if (!stream.isOpen()) return unreadable();
  try {
    const auto format = format_of(stream, path.filename());
    std::vector<EmbeddedPicture> pictures;
    if (!format || !read_pictures(&stream, *format, pictures)) return unreadable();
    return pictures;
  } catch (const std::exception&) {
    return unreadable();
  }
}

}  // namespace sonvella
