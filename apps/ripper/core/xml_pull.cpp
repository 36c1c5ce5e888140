/*
 * Splits an XML text into events, one for each call of next(), whose names, values and contents
 * are views into the caller's text. The character at position_ decides between text and markup,
 * and the markup's opening characters choose the reader. A reader moves position_ only once its
 * whole construct has been accepted. Start tags push their names on open_, and closing tags are
 * checked against it and pop it. A fault sets failed_, after which next() answers only error.
 */
#include "apps/ripper/core/xml_pull.h"

#include <algorithm>

namespace sonvella::ripper {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Name characters: anything that cannot end a name inside a tag.
bool is_name_char(char c) {
  // Bytes above 127 and ':' pass too, so UTF-8 names and prefixes stay whole.
  return !is_space(c) && c != '/' && c != '>' && c != '<' && c != '=' && c != '"' && c != '\'';
}

}  // namespace

std::string_view xml_local_name(std::string_view name) noexcept {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

XmlPullReader::XmlPullReader(std::string_view text) : text_(text) {
  // Left in place, the mark would come out as a text event before the first tag.
  if (text_.starts_with("\xEF\xBB\xBF")) position_ = 3;
}

XmlEvent XmlPullReader::fail() {
  failed_ = true;
  return {.kind = XmlEvent::Kind::error};
}

XmlEvent XmlPullReader::next() {
  if (failed_) return {.kind = XmlEvent::Kind::error};
  if (position_ >= text_.size()) return {.kind = XmlEvent::Kind::finished};
  return text_[position_] == '<' ? read_markup() : read_text();
}

XmlEvent XmlPullReader::read_text() {
  const std::size_t end = std::min(text_.find('<', position_), text_.size());
  const std::string_view text = text_.substr(position_, end - position_);
  // Only the shape is checked, not the reference's name: "a &b; c" passes, "a & b" has no ';' and
  // fails, and "a & b &amp;" fails because the second '&' comes before the first ';'.
  for (std::size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
    const std::size_t semicolon = text.find(';', amp + 1);
    const std::size_t next_amp = text.find('&', amp + 1);
    if (semicolon == std::string_view::npos || (next_amp != std::string_view::npos && next_amp < semicolon))
      return fail();
  }
  position_ = end;
  return {.kind = XmlEvent::Kind::text, .text = text};
}

XmlEvent XmlPullReader::read_markup() {
  const std::string_view rest = text_.substr(position_);
  // Comments and CDATA also begin with "<!", so they must be tested before declarations; otherwise
  // "<!-- a > b -->" would end at its first '>'.
  if (rest.starts_with("<!--")) return read_delimited(XmlEvent::Kind::comment, 4, "-->");
  if (rest.starts_with("<![CDATA[")) return read_delimited(XmlEvent::Kind::cdata, 9, "]]>");
  if (rest.starts_with("<?")) return read_delimited(XmlEvent::Kind::instruction, 2, "?>");
  if (rest.starts_with("<!")) return read_declaration();
  if (rest.starts_with("</")) return read_closing_tag();
  return read_tag();
}

XmlEvent XmlPullReader::read_delimited(XmlEvent::Kind kind, std::size_t skip, std::string_view terminator) {
  // Searching after the opener keeps "<!-->" from counting as a complete comment.
  const std::size_t begin = position_ + skip;
  const std::size_t end = text_.find(terminator, begin);
  if (end == std::string_view::npos) return fail();
  position_ = end + terminator.size();
  return {.kind = kind, .text = text_.substr(begin, end - begin)};
}

// <!DOCTYPE …> and the like: up to the '>' outside quotes and outside an internal subset.
XmlEvent XmlPullReader::read_declaration() {
  const std::size_t begin = position_ + 2;
  // The open quote character, or 0 outside quotes. In <!DOCTYPE a [<!ENTITY b ">">]> the first '>'
  // is quoted and the second is at depth 1, so only the last one ends the declaration.
  char quote = 0;
  int depth = 0;
  for (std::size_t i = begin; i < text_.size(); ++i) {
    const char c = text_[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      // A stray ']' takes the depth below zero, which still lets '>' end the declaration.
      --depth;
    } else if (c == '>' && depth <= 0) {
      position_ = i + 1;
      return {.kind = XmlEvent::Kind::declaration, .text = text_.substr(begin, i - begin)};
    }
  }
  return fail();
}

XmlEvent XmlPullReader::read_closing_tag() {
  std::size_t i = position_ + 2;
  const std::size_t name_begin = i;
  while (i < text_.size() && is_name_char(text_[i])) ++i;
  const std::string_view name = text_.substr(name_begin, i - name_begin);
  while (i < text_.size() && is_space(text_[i])) ++i;
  if (i >= text_.size() || text_[i] != '>' || name.empty()) return fail();
  // Full names are compared byte for byte: "</a>" closes neither "<x:a>" nor "<A>".
  if (open_.empty() || open_.back() != name) return fail();
  open_.pop_back();
  position_ = i + 1;
  return {.kind = XmlEvent::Kind::end, .name = name};
}

XmlEvent XmlPullReader::read_tag() {
  std::size_t i = position_ + 1;
  const std::size_t name_begin = i;
  while (i < text_.size() && is_name_char(text_[i])) ++i;
  XmlEvent event{.kind = XmlEvent::Kind::start, .name = text_.substr(name_begin, i - name_begin)};
  // A bare '<' before a blank, as in "a < b", ends the reading here.
  if (event.name.empty()) return fail();

  // Each pass ends the tag, fails or consumes at least one character, so the loop can't stall.
  for (;;) {
    while (i < text_.size() && is_space(text_[i])) ++i;
    if (i >= text_.size()) return fail();
    if (text_[i] == '>') {
      ++i;
      break;
    }
    if (text_.compare(i, 2, "/>") == 0) {
      event.kind = XmlEvent::Kind::empty;
      i += 2;
      break;
    }
    // An attribute: name, optional blanks, '=', optional blanks, a quoted value.
    const std::size_t attribute_begin = i;
    while (i < text_.size() && is_name_char(text_[i])) ++i;
    const std::string_view name = text_.substr(attribute_begin, i - attribute_begin);
    // Looks ahead without moving i: in <t a b="1"> the lone "a" is dropped and "b" is still read.
    std::size_t j = i;
    while (j < text_.size() && is_space(text_[j])) ++j;
    const bool has_equals = j < text_.size() && text_[j] == '=';
    if (has_equals) {
      ++j;
      while (j < text_.size() && is_space(text_[j])) ++j;
    }
    if (has_equals && !name.empty() && j < text_.size() && (text_[j] == '"' || text_[j] == '\'')) {
      const std::size_t close = text_.find(text_[j], j + 1);
      if (close == std::string_view::npos) return fail();
      const std::string_view value = text_.substr(j + 1, close - j - 1);
      i = close + 1;
      // The first value wins: a="1" a="2" keeps "1".
      const bool repeated = std::any_of(event.attributes.begin(), event.attributes.end(),
                                        [&](const XmlAttribute& a) { return a.name == name; });
      if (!repeated) event.attributes.push_back({name, value});
      continue;
    }
    // A faulty attribute: skip to the next blank, '>' or "/>" outside quotes and go on from there.
    i = has_equals ? j : i;
    while (i < text_.size() && !is_space(text_[i]) && text_[i] != '>' && text_.compare(i, 2, "/>") != 0) {
      // A '>' inside quotes must not end the tag, even within a faulty attribute such as a=b">".
      if (text_[i] == '"' || text_[i] == '\'') {
        const std::size_t close = text_.find(text_[i], i + 1);
        if (close == std::string_view::npos) return fail();
        i = close;
      }
      ++i;
    }
  }
  position_ = i;
  // An empty tag isn't pushed, as no closing tag will follow to pop it.
  if (event.kind == XmlEvent::Kind::start) open_.push_back(event.name);
  return event;
}

}  // namespace sonvella::ripper
