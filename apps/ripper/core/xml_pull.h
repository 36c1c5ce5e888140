// A small, lenient XML pull reader for outside answers that are not always well-formed: it reads tags,
// attributes and text in order, keeps attribute values raw, and stops at the faults that matter
// (mismatched or unexpected closing tags, stray "&", text cut off inside markup).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace sonvella::ripper {

struct XmlAttribute {
  std::string_view name;   // the full name, prefix included
  std::string_view value;  // raw text between the quotes: references are not expanded
};

struct XmlEvent {
  enum class Kind : std::uint8_t { start, empty, end, text, comment, cdata, instruction, declaration, finished, error };
  Kind kind = Kind::finished;
  std::string_view name;                    // start, empty and end tags
  std::vector<XmlAttribute> attributes;     // start and empty tags: the well-formed attributes, in order
  std::string_view text;                    // text, comment, CDATA, instruction and declaration content
};

// Reads a text held in memory, which must outlive the reader and its events. Not thread safe.
// Rules: a leading byte-order mark is skipped; a closing tag must name the innermost open element
// (white space after the name is allowed) and needs an open element; "&" in text needs a ";" before the
// next "&" or "<"; "--" inside comments is allowed; elements still open at the end are no error.
// An attribute that is not name="value" (or 'value'), or repeats an earlier full name, is left out.
class XmlPullReader {
 public:
  explicit XmlPullReader(std::string_view text);
  // The next event; after finished or error, the same again.
  XmlEvent next();

 private:
  XmlEvent fail();
  XmlEvent read_markup();
  XmlEvent read_text();
  XmlEvent read_tag();
  XmlEvent read_closing_tag();
  XmlEvent read_delimited(XmlEvent::Kind kind, std::size_t skip, std::string_view terminator);
  XmlEvent read_declaration();

  std::string_view text_;
  std::size_t position_ = 0;
  std::vector<std::string_view> open_;
  bool failed_ = false;
};

// The part of a name after the first ':', or the whole name.
std::string_view xml_local_name(std::string_view name) noexcept;

}  // namespace sonvella::ripper
