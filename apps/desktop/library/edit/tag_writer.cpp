/*
 * Writes one `TagEdit` into an audio file, in place, through TagLib. `write_tags` finds the
 * format, opens the file with its primary tag behind the `NativeTag` interface, applies the fields
 * through the `apply_` helpers, and saves. Those helpers ask `tag_keys` and its relatives for the
 * key names of the tag's kind, so the format differences stay in the four tag classes and
 * `open_primary_tag`. ID3v2 comments take a path of their own: they are planned before any change,
 * rebuilt before the save and compared after the file is opened again. The tag objects only borrow
 * from the open file, so they must go before it.
 */
#include "apps/desktop/library/edit/tag_writer.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/speexfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "apps/desktop/library/edit/edit_files.h"
#include "apps/desktop/library/tags/tag_keys.h"
#include "apps/desktop/library/tags/taglib_adapter.h"
#include "platform/regular_file.h"

namespace sonvella {
namespace {

using TagLib::String;

// The encoding is named because TagLib takes a plain `std::string` as Latin-1 otherwise, which
// would garble every non-ASCII character.
String tl(const std::string& text) { return String(text, String::UTF8); }
// The `true` asks for UTF-8; without it the text would come back as Latin-1.
std::string utf8(const String& text) { return text.to8Bit(true); }

// Looks at the first four bytes of the PNG signature. Whatever doesn't match, even an empty image,
// is labelled JPEG by the callers.
bool is_png(const std::string& bytes) { return bytes.size() >= 4 && bytes.compare(0, 4, "\x89PNG") == 0; }
const char* image_mime(const std::string& bytes) { return is_png(bytes) ? "image/png" : "image/jpeg"; }

// One comment frame as the comment check compares it.
struct CommentEntry {
  // The raw bytes of the frame's language code.
  std::string language;
  std::string description;
  std::string text;
  // TagLib's text encoding as a number, kept so that an untouched comment is rebuilt in the
  // encoding it had. It takes part in the comparison too.
  int encoding = 0;
  bool operator==(const CommentEntry&) const = default;
};

// The primary tag of an opened file, in its own keys (the adapter's form, see tag_keys.h).
class NativeTag {
 public:
  // Implementations hold plain pointers into the opened TagLib file and own nothing, so a tag is
  // of no use once that file is gone.
  virtual ~NativeTag() = default;
  virtual TagKind kind() const = 0;
  // The first value under the key, or none when the key is absent or holds no text.
  virtual std::optional<std::string> first_text(const std::string& key) = 0;
  // Replaces every item of the key with one holding the text.
  virtual void set_text(const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& key) = 0;
  // Reads the old text first so that a total survives: 5 written over "3/12" gives "5/12". MP4
  // overrides this because it stores a pair of numbers.
  virtual void set_number(const std::string& key, std::uint32_t number) {
    set_text(key, number_with_total(first_text(key).value_or(""), number));
  }
  virtual void set_flag(const std::string& key) { set_text(key, "1"); }
  virtual void set_front_cover(const std::string& bytes) = 0;
  virtual void clear_front_cover() = 0;
};

class XiphTag final : public NativeTag {
 public:
  // `flac` is null for the Ogg formats, whose pictures live in the comment itself.
  XiphTag(TagLib::Ogg::XiphComment* tag, TagLib::FLAC::File* flac) : tag_(tag), flac_(flac) {}
  TagKind kind() const override { return TagKind::xiph; }
  std::optional<std::string> first_text(const std::string& key) override {
    const auto& fields = tag_->fieldListMap();
    // TagLib keeps Xiph field names in upper case and this lookup is exact, so the key has to be
    // given in upper case to be found.
    const auto found = fields.find(tl(key));
    if (found == fields.end() || found->second.isEmpty()) return std::nullopt;
    return utf8(found->second.front());
  }
  // The `true` drops all earlier values of the field before the new one is added.
  void set_text(const std::string& key, const std::string& value) override { tag_->addField(tl(key), tl(value), true); }
  void remove(const std::string& key) override { tag_->removeFields(tl(key)); }
  void set_front_cover(const std::string& bytes) override {
    // Adding a picture doesn't replace one, so the old front covers go first. Pictures of other
    // types stay.
    clear_front_cover();
    auto* picture = new TagLib::FLAC::Picture;
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(image_mime(bytes));
    picture->setData(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
    // Either call hands the picture over to TagLib, which deletes it later; it must not be deleted
    // here.
    if (flac_) flac_->addPicture(picture);
    else tag_->addPicture(picture);
  }
  void clear_front_cover() override {
    // TagLib's lists own their pictures and share them between copies: the copy must be gone
    // before the first removal, or it would delete the pictures still in the tag.
    std::vector<TagLib::FLAC::Picture*> fronts;
    {
      const auto pictures = flac_ ? flac_->pictureList() : tag_->pictureList();
      for (auto* picture : pictures)
        if (picture->type() == TagLib::FLAC::Picture::FrontCover) fronts.push_back(picture);
    }
    for (auto* picture : fronts) {
      // The `true` makes TagLib delete the picture as well as unlink it, so the pointer is dead
      // after this call.
      if (flac_) flac_->removePicture(picture, true);
      else tag_->removePicture(picture, true);
    }
  }

 private:
  TagLib::Ogg::XiphComment* tag_;
  TagLib::FLAC::File* flac_;  // FLAC keeps pictures in blocks of their own
};

class Id3v2Tag final : public NativeTag {
 public:
  explicit Id3v2Tag(TagLib::ID3v2::Tag* tag) : tag_(tag) {}
  TagKind kind() const override { return TagKind::id3v2; }
  std::optional<std::string> first_text(const std::string& key) override {
    // Keys such as "TXXX:NAME" stand for user text frames, which share one frame id and are told
    // apart by their description.
    if (auto description = user_text(key)) {
      auto* frame = TagLib::ID3v2::UserTextIdentificationFrame::find(tag_, tl(*description));
      // The first entry of such a frame is its description and the second its first value, so
      // fewer than two entries mean no value.
      if (!frame || frame->fieldList().size() < 2) return std::nullopt;
      return utf8(frame->fieldList()[1]);
    }
    const auto& frames = tag_->frameList(TagLib::ByteVector(key.c_str()));
    if (frames.isEmpty()) return std::nullopt;
    return utf8(frames.front()->toString());
  }
  void set_text(const std::string& key, const std::string& value) override {
    // `addFrame` appends, so without this the old frame would stay beside the new one and could be
    // read in its place.
    remove(key);
    if (auto description = user_text(key)) {
      auto* frame = new TagLib::ID3v2::UserTextIdentificationFrame(String::UTF8);
      frame->setDescription(tl(*description));
      frame->setText(tl(value));
      // The tag owns the frame from here on.
      tag_->addFrame(frame);
      return;
    }
    auto* frame = new TagLib::ID3v2::TextIdentificationFrame(TagLib::ByteVector(key.c_str()), String::UTF8);
    frame->setText(tl(value));
    tag_->addFrame(frame);
  }
  void remove(const std::string& key) override {
    if (auto description = user_text(key)) {
      // A file may hold several frames with the same description and `find` returns one, so it is
      // asked again until none is left. Each removal also deletes the frame.
      while (auto* frame = TagLib::ID3v2::UserTextIdentificationFrame::find(tag_, tl(*description)))
        tag_->removeFrame(frame);
      return;
    }
    tag_->removeFrames(TagLib::ByteVector(key.c_str()));
  }
  void set_front_cover(const std::string& bytes) override {
    clear_front_cover();
    auto* frame = new TagLib::ID3v2::AttachedPictureFrame;
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setMimeType(image_mime(bytes));
    frame->setPicture(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
    tag_->addFrame(frame);
  }
  void clear_front_cover() override {
    // Collected first because a removal changes the list that the loop walks over. Pictures of
    // other types aren't touched.
    std::vector<TagLib::ID3v2::Frame*> fronts;
    for (auto* frame : tag_->frameList("APIC")) {
      auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
      if (picture && picture->type() == TagLib::ID3v2::AttachedPictureFrame::FrontCover) fronts.push_back(frame);
    }
    for (auto* frame : fronts) tag_->removeFrame(frame);
  }
  // Gives the comment functions the tag itself, as comment frames have a language and description
  // that the key-based calls can't express.
  TagLib::ID3v2::Tag* native() { return tag_; }

 private:
  // Splits off the five characters of the prefix: "TXXX:NAME" gives "NAME", while "TIT2" gives
  // none and is handled as a plain frame id.
  static std::optional<std::string> user_text(const std::string& key) {
    if (!key.starts_with("TXXX:")) return std::nullopt;
    return key.substr(5);
  }
  TagLib::ID3v2::Tag* tag_;
};

class Mp4Tag final : public NativeTag {
 public:
  explicit Mp4Tag(TagLib::MP4::Tag* tag) : tag_(tag) {}
  TagKind kind() const override { return TagKind::mp4; }
  std::optional<std::string> first_text(const std::string& key) override {
    if (!tag_->contains(tl(key))) return std::nullopt;
    // An item that isn't a text list gives an empty list here and so counts as having no text.
    const auto values = tag_->item(tl(key)).toStringList();
    if (values.isEmpty()) return std::nullopt;
    return utf8(values.front());
  }
  void set_text(const std::string& key, const std::string& value) override {
    tag_->setItem(tl(key), TagLib::MP4::Item(TagLib::StringList(tl(value))));
  }
  void remove(const std::string& key) override { tag_->removeItem(tl(key)); }
  void set_number(const std::string& key, std::uint32_t number) override {
    // Keeps the second half of the stored pair: 5 written over (3, 12) gives (5, 12), and without
    // an old item (5, 0).
    int total = 0;
    if (tag_->contains(tl(key))) total = tag_->item(tl(key)).toIntPair().second;
    tag_->setItem(tl(key), TagLib::MP4::Item(static_cast<int>(number), total));
  }
  // MP4 has a true/false item for this, so the text "1" of the other tag types isn't used.
  void set_flag(const std::string& key) override { tag_->setItem(tl(key), TagLib::MP4::Item(true)); }
  // MP4 covers carry no picture type: every cover counts as the front one.
  void set_front_cover(const std::string& bytes) override {
    TagLib::MP4::CoverArtList covers;
    covers.append(TagLib::MP4::CoverArt(is_png(bytes) ? TagLib::MP4::CoverArt::PNG : TagLib::MP4::CoverArt::JPEG,
                                        TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size()))));
    // Replaces the whole cover list, so one image is left however many there were.
    tag_->setItem("covr", TagLib::MP4::Item(covers));
  }
  void clear_front_cover() override { tag_->removeItem("covr"); }

 private:
  TagLib::MP4::Tag* tag_;
};

class ApeTag final : public NativeTag {
 public:
  explicit ApeTag(TagLib::APE::Tag* tag) : tag_(tag) {}
  TagKind kind() const override { return TagKind::ape; }
  std::optional<std::string> first_text(const std::string& key) override {
    const auto& items = tag_->itemListMap();
    const auto found = items.find(tl(key));
    // APE items can also hold binary data; one of those under a text key is treated as no text.
    if (found == items.end() || found->second.type() != TagLib::APE::Item::Text || found->second.values().isEmpty())
      return std::nullopt;
    return utf8(found->second.values().front());
  }
  // The `true` removes the old item before the new value is added, so an empty text leaves no item
  // at all.
  void set_text(const std::string& key, const std::string& value) override { tag_->addValue(tl(key), tl(value), true); }
  void remove(const std::string& key) override { tag_->removeItem(tl(key)); }
  void set_front_cover(const std::string& bytes) override {
    // The length is given because a plain string constructor would stop at the zero byte and leave
    // out the separator that ends the description.
    TagLib::ByteVector data("\0", 1);  // an empty description, then the image
    data.append(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
    tag_->setItem("COVER ART (FRONT)", TagLib::APE::Item("COVER ART (FRONT)", data, true));
  }
  void clear_front_cover() override { tag_->removeItem("COVER ART (FRONT)"); }

 private:
  TagLib::APE::Tag* tag_;
};

// A file opened for reading and writing with its primary tag (created when missing) and the way
// to save that tag alone.
struct OpenedFile {
  // The order of the members matters. They are destroyed from last to first, and `save` and `tag`
  // point into `file`, which reads and writes through `stream`. Moving the struct is fine, because
  // the pointers lead to heap objects that stay where they are.
  std::unique_ptr<TagLib::FileStream> stream;
  std::unique_ptr<TagLib::File> file;
  std::unique_ptr<NativeTag> tag;
  std::function<bool()> save;
};

// Builds a TagLib file on the already open stream and gives `opened` the ownership; the returned
// pointer is for use while `opened` keeps the file. `extra` carries the frame factory for the
// types that take one, and the last argument, false, skips reading the audio properties, which
// aren't needed to write tags.
template <class File>
File* make(OpenedFile& opened, auto... extra) {
  auto file = std::make_unique<File>(opened.stream.get(), extra..., false);
  File* raw = file.get();
  opened.file = std::move(file);
  return raw;
}

void open_primary_tag(OpenedFile& opened, AudioFormat format) {
  auto* frames = TagLib::ID3v2::FrameFactory::instance();
  // Each case sets `tag` only when TagLib finds the file valid, and `write_tags` tests for that
  // before using it. The save functions capture the raw file pointer, so they work only while
  // `opened.file` lives.
  switch (format) {
    case AudioFormat::flac: {
      auto* file = make<TagLib::FLAC::File>(opened, frames);
      // The `true` creates an empty comment when the file has none. The file is passed too, so
      // that covers go into its picture blocks.
      if (file->isValid()) opened.tag = std::make_unique<XiphTag>(file->xiphComment(true), file);
      opened.save = [file] { return file->save(); };
      return;
    }
    case AudioFormat::mpeg: {
      auto* file = make<TagLib::MPEG::File>(opened, frames);
      if (file->isValid()) opened.tag = std::make_unique<Id3v2Tag>(file->ID3v2Tag(true));
      // Only the ID3v2 tag is written: an ID3v1 or APE tag keeps its bytes.
      opened.save = [file] {
        // `StripNone` keeps the other tags from being deleted and `DoNotDuplicate` keeps this
        // tag's values from being copied into them. Version 4 is asked for because the UTF-8 text
        // frames made above exist only from ID3v2.4 on.
        return file->save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4,
                          TagLib::File::DoNotDuplicate);
      };
      return;
    }
    case AudioFormat::wav: {
      auto* file = make<TagLib::RIFF::WAV::File>(opened);
      if (file->isValid()) opened.tag = std::make_unique<Id3v2Tag>(file->ID3v2Tag());
      // The INFO list stays as it is.
      opened.save = [file] { return file->save(TagLib::RIFF::WAV::File::ID3v2, TagLib::File::StripNone); };
      return;
    }
    case AudioFormat::aiff: {
      auto* file = make<TagLib::RIFF::AIFF::File>(opened);
      if (file->isValid()) opened.tag = std::make_unique<Id3v2Tag>(file->tag());
      opened.save = [file] { return file->save(); };
      return;
    }
    case AudioFormat::mp4: {
      auto* file = make<TagLib::MP4::File>(opened);
      if (file->isValid()) opened.tag = std::make_unique<Mp4Tag>(file->tag());
      opened.save = [file] { return file->save(); };
      return;
    }
    case AudioFormat::ogg_vorbis: {
      // The Ogg formats differ only in their file class: each has a Xiph comment as its tag and
      // saves the same way.
      auto* file = make<TagLib::Ogg::Vorbis::File>(opened);
      if (file->isValid()) opened.tag = std::make_unique<XiphTag>(file->tag(), nullptr);
      opened.save = [file] { return file->save(); };
      return;
    }
    case AudioFormat::opus: {
      auto* file = make<TagLib::Ogg::Opus::File>(opened);
      if (file->isValid()) opened.tag = std::make_unique<XiphTag>(file->tag(), nullptr);
      opened.save = [file] { return file->save(); };
      return;
    }
    case AudioFormat::speex: {
      auto* file = make<TagLib::Ogg::Speex::File>(opened);
      if (file->isValid()) opened.tag = std::make_unique<XiphTag>(file->tag(), nullptr);
      opened.save = [file] { return file->save(); };
      return;
    }
    case AudioFormat::ogg_flac: {
      auto* file = make<TagLib::Ogg::FLAC::File>(opened);
      if (file->isValid()) opened.tag = std::make_unique<XiphTag>(file->tag(), nullptr);
      opened.save = [file] { return file->save(); };
      return;
    }
    case AudioFormat::ape: {
      auto* file = make<TagLib::APE::File>(opened);
      // The APE tag is asked for by type and created when missing, since these formats can carry
      // an ID3v1 tag as well. Musepack and WavPack below do the same.
      if (file->isValid()) opened.tag = std::make_unique<ApeTag>(file->APETag(true));
      opened.save = [file] { return file->save(); };
      return;
    }
    case AudioFormat::mpc: {
      auto* file = make<TagLib::MPC::File>(opened);
      if (file->isValid()) opened.tag = std::make_unique<ApeTag>(file->APETag(true));
      opened.save = [file] { return file->save(); };
      return;
    }
    case AudioFormat::wavpack: {
      auto* file = make<TagLib::WavPack::File>(opened);
      if (file->isValid()) opened.tag = std::make_unique<ApeTag>(file->APETag(true));
      opened.save = [file] { return file->save(); };
      return;
    }
  }
}

// Opens the file for reading and writing: the system's sentence when it can't be.
std::expected<OpenedFile, std::string> open_for_writing(const std::filesystem::path& path, AudioFormat format) {
  // Opened through the system first because TagLib's stream gives no reason when it fails, and the
  // user should be told one.
  if (const auto probe = platform::open_regular_file(path, O_RDWR); !probe.fd) return std::unexpected(probe.error);
  OpenedFile opened;
  opened.stream = std::make_unique<TagLib::FileStream>(path.c_str(), false);
  // TagLib falls back to opening a file read-only when it can't be written, so being open isn't
  // enough; without the second test the failure would show only at the save.
  if (!opened.stream->isOpen() || opened.stream->readOnly())
    return std::unexpected(std::string("The file can't be opened for writing"));
  open_primary_tag(opened, format);
  return opened;
}

// Takes the comments out as plain values, so the list stays valid after the frames are removed or
// the file is closed. A null tag gives an empty list.
std::vector<CommentEntry> comment_entries(TagLib::ID3v2::Tag* tag) {
  std::vector<CommentEntry> entries;
  if (!tag) return entries;
  for (auto* frame : tag->frameList("COMM")) {
    auto* comment = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame);
    if (!comment) continue;
    const auto language = comment->language();
    entries.push_back({std::string(language.data(), language.size()), utf8(comment->description()),
                       utf8(comment->text()), static_cast<int>(comment->textEncoding())});
  }
  return entries;
}

// The comment frames the file must hold after the edit.
std::vector<CommentEntry> comment_plan(const std::vector<CommentEntry>& before, const TagEdit& edit) {
  // Should the edit name the comment more than once, the last change counts. A kept comment, or
  // none named, plans the frames just as they are.
  const FieldChange<std::string>* change = nullptr;
  for (const auto& extra : edit.extra)
    if (extra.name == "comment") change = &extra.change;
  if (!change || change->is_keep()) return before;
  std::vector<CommentEntry> plan;
  std::string language = "XXX";
  bool unnamed_seen = false;
  for (const auto& entry : before) {
    // Comments with a description survive both a set and a clear. Those without one are dropped,
    // and a set adds a single new one in the language of the first dropped, or "XXX" if there was
    // none. Before: eng "" "old", eng "Note" "x", deu "" "alt". Setting "new" plans eng "Note" "x"
    // and eng "" "new".
    if (!entry.description.empty()) plan.push_back(entry);
    else if (!unnamed_seen) language = entry.language, unnamed_seen = true;
  }
  if (change->is_set()) plan.push_back({language, "", change->value(), static_cast<int>(String::UTF8)});
  return plan;
}

void put_comment_frames(TagLib::ID3v2::Tag* tag, const std::vector<CommentEntry>& plan) {
  // All comment frames go and the planned ones are made anew, even when the plan equals what was
  // there. The plan must therefore have been read before this call.
  tag->removeFrames("COMM");
  for (const auto& entry : plan) {
    auto* frame = new TagLib::ID3v2::CommentsFrame(static_cast<String::Type>(entry.encoding));
    frame->setLanguage(TagLib::ByteVector(entry.language.data(), static_cast<unsigned>(entry.language.size())));
    frame->setDescription(tl(entry.description));
    frame->setText(tl(entry.text));
    tag->addFrame(frame);
  }
}

void sort_entries(std::vector<CommentEntry>& entries) {
  // The sort is stable, so comments equal in language and description keep their order, and a swap
  // between two such texts still counts as a difference.
  std::stable_sort(entries.begin(), entries.end(), [](const CommentEntry& a, const CommentEntry& b) {
    if (a.language != b.language) return a.language < b.language;
    return a.description < b.description;
  });
}

void apply_text(NativeTag& tag, TagField field, const FieldChange<std::string>& change) {
  if (change.is_keep()) return;
  const auto keys = tag_keys(tag.kind(), field);
  if (!keys.first) return;  // the tag type has no key for it: dropped
  // The reader takes a field from either of its keys: the second goes, so the value read back is
  // the one written.
  if (keys.second) tag.remove(keys.second);
  if (change.is_set()) tag.set_text(keys.first, change.value());
  else tag.remove(keys.first);
}

void apply_year(NativeTag& tag, const FieldChange<std::uint32_t>& change) {
  // A year may sit in a year item, in a full date, or in both, depending on the tag type; either
  // key may be missing.
  const auto year_key = tag_keys(tag.kind(), TagField::year).first;
  const auto date_key = tag_keys(tag.kind(), TagField::recording_date).first;
  if (change.is_keep()) return;
  if (change.is_clear()) {
    // Both go, since either one left behind would still give a year.
    if (year_key) tag.remove(year_key);
    if (date_key) tag.remove(date_key);
    return;
  }
  const std::uint32_t year = change.value();
  const auto old_date = date_key ? tag.first_text(date_key) : std::nullopt;
  const bool has_year_item = year_key && tag.first_text(year_key).has_value();
  // Only the year part of an existing date changes: 1999 over "2003-05-17" stores "1999-05-17".
  // With no date of at least four characters the plain year is written, to the year item where the
  // tag type has one.
  if (old_date && old_date->size() >= 4) {
    tag.set_text(date_key, date_with_year(*old_date, year));
    // The reader reads a year item before the date: one left behind would hide the new year.
    if (has_year_item) tag.set_text(year_key, std::to_string(year));
  } else if (year_key) {
    tag.set_text(year_key, std::to_string(year));
  } else if (date_key) {
    tag.set_text(date_key, std::to_string(year));
  }
}

// A new number keeps the stored total, while a clear removes the whole item and its total with it.
// A tag type without a key for the field drops the change.
void apply_number(NativeTag& tag, TagField field, const FieldChange<std::uint32_t>& change) {
  const auto key = tag_keys(tag.kind(), field).first;
  if (!key || change.is_keep()) return;
  if (change.is_set()) tag.set_number(key, change.value());
  else tag.remove(key);
}

void apply_extra(NativeTag& tag, const ExtraTagChange& extra) {
  if (extra.change.is_keep()) return;
  // ID3v2 comments are frames of their own, put back whole by the comment plan.
  if (extra.name == "comment" && tag.kind() == TagKind::id3v2) return;
  const std::string key = extra_tag_key(extra.name, tag.kind());
  // Other items that can hold the same field. They are cleared along with a set, or an old value
  // could remain under another key.
  const auto fallbacks = fallback_item_keys(extra.name, tag.kind());
  if (extra.change.is_set()) {
    // TIT1 is spared on a set, but a clear removes it with the rest.
    for (const auto& fallback : fallbacks)
      if (fallback != "TIT1") tag.remove(fallback);
    const auto field = extra_tag_field_of(extra.name);
    // The field's second key goes too, as in `apply_text`, unless it is the key about to be
    // written.
    if (field)
      if (const auto keys = tag_keys(tag.kind(), *field); keys.second && keys.second != key) tag.remove(keys.second);
    tag.set_text(key, extra.change.value());
  } else {
    tag.remove(key);
    for (const auto& fallback : fallbacks) tag.remove(fallback);
    if (const auto field = extra_tag_field_of(extra.name))
      if (const auto keys = tag_keys(tag.kind(), *field); keys.second) tag.remove(keys.second);
  }
}

}  // namespace

std::string date_with_year(std::string_view old_date, std::uint32_t year) {
  std::string text = std::to_string(year);
  // Only a date that starts with four digits keeps its rest: "2003-05-17" with 1999 gives
  // "1999-05-17", while "May 2003" gives just "1999". The length is tested first, so a short text
  // is never read past its end.
  const bool digits = old_date.size() >= 4 &&
                      std::all_of(old_date.begin(), old_date.begin() + 4, [](char c) { return c >= '0' && c <= '9'; });
  if (digits) text += old_date.substr(4);
  return text;
}

std::string number_with_total(std::string_view old_text, std::uint32_t number) {
  std::string text = std::to_string(number);
  const auto slash = old_text.find('/');
  // The total is kept only when something follows the slash: with 5, "3/12" gives "5/12", while
  // "3/" and "3" both give "5".
  if (slash != std::string_view::npos && slash + 1 < old_text.size()) text += old_text.substr(slash);
  return text;
}

std::expected<void, std::string> write_tags(const std::filesystem::path& path, const TagEdit& edit) {
  // The format found here decides which TagLib class opens the file, both for the writing and for
  // the check at the end.
  const auto reading = read_audio_file(path);
  if (!reading) return std::unexpected(reading.error());
  auto opened = open_for_writing(path, reading->format);
  if (!opened) return std::unexpected(opened.error());
  // Nothing has been written up to here, so these refusals leave the file as it was.
  if (!opened->file || !opened->file->isValid()) return std::unexpected(std::string("The file is damaged or isn't audio"));
  if (!opened->tag) return std::unexpected(std::string("This file can't hold tags"));
  NativeTag& tag = *opened->tag;

  auto* id3v2 = dynamic_cast<Id3v2Tag*>(&tag);
  std::optional<std::vector<CommentEntry>> plan;
  // Must come before the fields are applied, as it records the comments the file had. Without an
  // ID3v2 tag there is no plan, and `apply_extra` writes the comment like any other field.
  if (id3v2) plan = comment_plan(comment_entries(id3v2->native()), edit);

  apply_text(tag, TagField::title, edit.title);
  apply_text(tag, TagField::artist, edit.artist);
  apply_text(tag, TagField::album, edit.album);
  apply_text(tag, TagField::album_artist, edit.album_artist);
  apply_text(tag, TagField::genre, edit.genre);
  apply_year(tag, edit.year);
  apply_number(tag, TagField::track, edit.track_no);
  apply_number(tag, TagField::disc, edit.disc_no);
  apply_text(tag, TagField::release_mbid, edit.release_mbid);
  apply_text(tag, TagField::release_group_mbid, edit.release_group_mbid);
  apply_text(tag, TagField::recording_mbid, edit.recording_mbid);
  apply_text(tag, TagField::artist_mbid, edit.artist_mbid);
  apply_text(tag, TagField::album_artist_mbid, edit.album_artist_mbid);
  for (const auto& extra : edit.extra) apply_extra(tag, extra);
  if (const auto key = tag_keys(tag.kind(), TagField::compilation).first; key && !edit.compilation.is_keep()) {
    // A flag set to false is stored as no item at all, the same as a clear, which is also what
    // `edit_applied` expects.
    if (edit.compilation.is_set() && edit.compilation.value()) tag.set_flag(key);
    else tag.remove(key);
  }
  if (const auto keys = tag_keys(tag.kind(), TagField::original_date); keys.first && !edit.original_year.is_keep()) {
    // The second key goes whether the year is set or cleared, so no older date is left there. A
    // set stores the bare year: 1999 over "2003-05-17" leaves "1999", without month and day.
    if (keys.second) tag.remove(keys.second);
    if (edit.original_year.is_set()) tag.set_text(keys.first, std::to_string(edit.original_year.value()));
    else tag.remove(keys.first);
  }
  if (plan) put_comment_frames(id3v2->native(), *plan);
  // A cover that is set but holds a null pointer changes nothing: it is neither written nor taken
  // as a clear.
  if (edit.cover.is_set() && edit.cover.value()) tag.set_front_cover(*edit.cover.value());
  else if (edit.cover.is_clear()) tag.clear_front_cover();

  // All changes so far were in memory; this is the first write to the file. A failure may leave it
  // partly written, so the caller has to work on a copy.
  if (!opened->save()) return std::unexpected(std::string("The new tags couldn't be saved into the file"));
  // Closed before it is read again (the tag before the file, the file before its stream).
  opened->save = nullptr;
  opened->tag.reset();
  opened->file.reset();
  opened->stream.reset();

  // Tags other than ID3v2 have no plan, and an empty plan isn't checked either.
  if (!plan || plan->empty()) return {};
  // The file must hold exactly the planned comment frames.
  auto check = open_for_writing(path, reading->format);
  if (!check) return std::unexpected(check.error());
  auto* written = dynamic_cast<Id3v2Tag*>(check->tag.get());
  // A file that comes back without a usable ID3v2 tag gives an empty list, which can't equal the
  // plan, as that holds at least one entry here. The second opening only reads: its `save` is
  // never called.
  auto actual = written ? comment_entries(written->native()) : std::vector<CommentEntry>{};
  auto expected = *plan;
  // Both sides are sorted because the order in which the frames come back doesn't matter, only
  // their content.
  sort_entries(actual);
  sort_entries(expected);
  if (actual != expected) return std::unexpected(std::string("The file didn't keep its comments"));
  return {};
}

}  // namespace sonvella
