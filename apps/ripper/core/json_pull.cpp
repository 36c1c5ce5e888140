/*
 * Walks a JSON text from front to back with one cursor, pos_, and hands out values as it passes
 * them, so no tree is built. Callers enter a container with begin_object or begin_array, then
 * alternate next_member or next_element with a read or skip_value of the item until the walk
 * answers false. first_ holds one flag per container entered this way, and reaching the closing
 * character pops it. The first fault is latched in error_; peek then answers invalid, which sends
 * the typed reads down their failing path.
 */
#include "apps/ripper/core/json_pull.h"

#include <charconv>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "common/json_float.h"

namespace sonvella::ripper {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code up to 0x10FFFF that is no surrogate; scan_string joins pairs before calling this.
// U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The length of the well-formed UTF-8 sequence at `at` (its first byte 0x80 or above), or 0.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  // Plain char may be signed, and 0xC3 would then compare as a negative number.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length;
  // Bounds for the second byte alone; some leads narrow them, while later bytes take the full 0x80
  // to 0xBF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2;
  else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A second byte below A0 would spell a code under 0x800, which belongs in two bytes.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    // Above 8F the code would pass U+10FFFF, the last one in Unicode.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Has to come before the reads below, which index up to at + length - 1.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

}  // namespace

void JsonPullReader::skip_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
    ++pos_;
  }
}

// Answers false in each case, so callers can return its result directly. Line and column come from
// rescanning the text up to pos_, a cost paid once because later calls return early. Both count
// from 1, and the column counts bytes: with pos_ 4 and the last line break at index 1, line_start
// is 2 and the column is 4 - 2 + 1 = 3.
bool JsonPullReader::fail(std::string_view message) {
  if (error_) return false;
  std::size_t line = 1, line_start = 0;
  const std::size_t end = std::min(pos_, text_.size());
  for (std::size_t i = 0; i < end; ++i)
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  error_ = fmt::format("{} at line {} column {}", message, line, end - line_start + 1);
  return false;
}

// Judges by the first character alone, so a t does not promise a complete true; the read that
// follows checks the rest. It leaves pos_ on that character, and the readers rely on this when
// they index text_[pos_] without a bounds check.
JsonPullReader::Kind JsonPullReader::peek() {
  if (error_) return Kind::invalid;
  skip_space();
  if (pos_ >= text_.size()) return Kind::end_of_input;
  switch (text_[pos_]) {
    case 'n': return Kind::null;
    case 't':
    case 'f': return Kind::boolean;
    case '"': return Kind::string;
    case '[': return Kind::array;
    case '{': return Kind::object;
    default: return text_[pos_] == '-' || is_digit(text_[pos_]) ? Kind::number : Kind::invalid;
  }
}

// Looks no further than the literal's own length: in nullx the x is left for the next separator
// check or finish to reject.
bool JsonPullReader::expect_literal(std::string_view literal) {
  if (text_.substr(pos_, literal.size()) != literal) {
    // Steps past the first letter before reporting, so a text of nul gives column 2.
    pos_ = std::min(pos_ + 1, text_.size());
    return fail("expected ident");
  }
  pos_ += literal.size();
  return true;
}

// Copies plain stretches in one append, stopping at a quote, a backslash, a control character or a
// byte from 0x80 up. The caller must stand on the opening quote. After a fault, out keeps what was
// decoded so far.
bool JsonPullReader::scan_string(std::string* out) {
  ++pos_;  // the opening quote
  const std::size_t size = text_.size();
  while (true) {
    const std::size_t run_start = pos_;
    while (pos_ < size) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (out) out->append(text_.data() + run_start, pos_ - run_start);
    if (pos_ >= size) return fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence(text_, pos_);
      if (length == 0) return fail("invalid unicode code point");
      if (out) out->append(text_.data() + pos_, length);
      pos_ += length;
      continue;
    }
    // An escape.
    if (pos_ + 1 >= size) {
      pos_ = size;
      return fail("EOF while parsing a string");
    }
    const char kind = text_[pos_ + 1];
    pos_ += 2;
    // Zero stands for the u escape; none of the short escapes decodes to it.
    char plain = 0;
    switch (kind) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': break;
      default: return fail("invalid escape");
    }
    if (plain) {
      if (out) *out += plain;
      continue;
    }
    const auto read_hex4 = [this](char32_t& value) {
      if (pos_ + 4 > text_.size()) {
        pos_ = text_.size();
        return fail("EOF while parsing a string");
      }
      value = 0;
      for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(text_[pos_ + i]);
        if (digit < 0) return fail("invalid escape");
        value = value * 16 + static_cast<char32_t>(digit);
      }
      pos_ += 4;
      return true;
    };
    char32_t code = 0;
    if (!read_hex4(code)) return false;
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("lone leading surrogate in hex escape");
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (text_.substr(pos_, 2) != "\\u") return fail("unexpected end of hex escape");
      pos_ += 2;
      char32_t low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out) append_utf8(*out, code);
  }
}

// Checks the JSON number grammar without converting. lexeme is a view into text_, set only on
// success; integral turns false at a fraction or an exponent, so 1e3 is not integral.
bool JsonPullReader::scan_number(std::string_view& lexeme, bool& integral) {
  const std::size_t start = pos_;
  const std::size_t size = text_.size();
  integral = true;
  if (text_[pos_] == '-') ++pos_;
  if (pos_ >= size || !is_digit(text_[pos_])) return fail("invalid number");
  // A leading zero ends the integer part: in 01 the scan stops after the 0, and the 1 is met where
  // a separator or the end belongs.
  if (text_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < size && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (pos_ >= size || !is_digit(text_[pos_])) return fail("invalid number");
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= size || !is_digit(text_[pos_])) return fail("invalid number");
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
  }
  lexeme = text_.substr(start, pos_ - start);
  return true;
}

// Scans the value to name it, then puts pos_ back so that the caller's message points at its
// start. Callers have peeked already, so start is on the value and not on white space, which the
// boolean text depends on. A malformed value sets error_ and gives an empty string.
std::string JsonPullReader::describe_value() {
  const std::size_t start = pos_;
  std::string found;
  switch (peek()) {
    case Kind::null:
      if (expect_literal("null")) found = "null";
      break;
    case Kind::boolean:
      if (text_[pos_] == 't' ? expect_literal("true") : expect_literal("false"))
        found = fmt::format("boolean `{}`", text_[start] == 't');
      break;
    case Kind::string: {
      std::string text;
      if (scan_string(&text)) found = fmt::format("string \"{}\"", text);
      break;
    }
    case Kind::array: found = "sequence"; break;
    case Kind::object: found = "map"; break;
    case Kind::number: {
      std::string_view lexeme;
      bool integral = false;
      if (!scan_number(lexeme, integral)) break;
      std::int64_t signed_value = 0;
      std::uint64_t unsigned_value = 0;
      const char* first = lexeme.data();
      const char* last = first + lexeme.size();
      // Negative integers go through int64 and the others through uint64. The rest is shown as
      // floating point: fractions, exponents, -0 and integers beyond 64 bits such as
      // 18446744073709551616. strtod needs a terminated string, hence the copy of the view.
      if (integral && lexeme != "-0" && lexeme.front() == '-' &&
          std::from_chars(first, last, signed_value).ec == std::errc())
        found = fmt::format("integer `{}`", signed_value);
      else if (integral && lexeme.front() != '-' && std::from_chars(first, last, unsigned_value).ec == std::errc())
        found = fmt::format("integer `{}`", unsigned_value);
      else
        found = fmt::format("floating point `{}`", json_float(std::strtod(std::string(lexeme).c_str(), nullptr)));
      break;
    }
    case Kind::end_of_input: fail("EOF while parsing a value"); break;
    case Kind::invalid: fail("expected value"); break;
  }
  pos_ = start;
  return found;
}

bool JsonPullReader::wrong_type(std::string_view expected) {
  if (error_) return false;
  const std::string found = describe_value();
  // A malformed value wins over a type mismatch: describe_value has then already stored the
  // message.
  if (error_) return false;
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool JsonPullReader::read_string(std::string& out, std::string_view expected) {
  if (peek() != Kind::string) return wrong_type(expected);
  out.clear();
  return scan_string(&out);
}

bool JsonPullReader::read_bool(bool& out, std::string_view expected) {
  if (peek() != Kind::boolean) return wrong_type(expected);
  // Set from the first letter before the rest is checked: trux stores true and then fails, so out
  // counts only when the call answers true.
  out = text_[pos_] == 't';
  return expect_literal(out ? "true" : "false");
}

// Parses into 64 bits first, so that 4294967296 is caught by the range test and quoted in the
// message instead of wrapping to 0.
bool JsonPullReader::read_u32(std::uint32_t& out) {
  if (peek() != Kind::number) return wrong_type("u32");
  const std::size_t start = pos_;
  std::string_view lexeme;
  bool integral = false;
  if (!scan_number(lexeme, integral)) return false;
  std::uint64_t value = 0;
  if (integral && lexeme.front() != '-' &&
      std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), value).ec == std::errc()) {
    if (value <= std::numeric_limits<std::uint32_t>::max()) {
      out = static_cast<std::uint32_t>(value);
      return true;
    }
    pos_ = start;
    return fail(fmt::format("invalid value: integer `{}`, expected u32", value));
  }
  pos_ = start;
  const std::string found = describe_value();
  // Only negative integers are still described as integer here, since the others that fit 64 bits
  // returned above: -5 is an invalid value, 2.0 an invalid type.
  if (found.starts_with("integer")) return fail(fmt::format("invalid value: {}, expected u32", found));
  return fail(fmt::format("invalid type: {}, expected u32", found));
}

bool JsonPullReader::begin_object(std::string_view expected) {
  if (peek() != Kind::object) return wrong_type(expected);
  ++pos_;
  // True means that no item was asked for yet, so next_in_container does not expect a comma.
  first_.push_back(true);
  return true;
}

bool JsonPullReader::begin_array(std::string_view expected) {
  if (peek() != Kind::array) return wrong_type(expected);
  ++pos_;
  first_.push_back(true);
  return true;
}

// Needs an open container, since it reads first_.back(). True with more false means the closing
// character was consumed and the flag popped, so another call would act on the enclosing
// container.
bool JsonPullReader::next_in_container(char close, bool& more) {
  more = false;
  if (error_) return false;
  skip_space();
  if (pos_ >= text_.size()) return fail("EOF while parsing a value");
  const char c = text_[pos_];
  if (first_.back()) {
    if (c == close) {
      ++pos_;
      first_.pop_back();
      return true;
    }
    first_.back() = false;
    more = true;
    return true;
  }
  if (c == ',') {
    ++pos_;
    // The comma promises an item, so [1,] fails when the next read finds the bracket.
    more = true;
    return true;
  }
  if (c == close) {
    ++pos_;
    first_.pop_back();
    return true;
  }
  return fail(close == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
}

// The previous member's value must be read or skipped first, or the separator check fails.
// Repeated names are handed out as they come, so the caller decides which one counts.
bool JsonPullReader::next_member(std::string& name) {
  bool more = false;
  if (!next_in_container('}', more) || !more) return false;
  skip_space();
  if (pos_ >= text_.size()) return fail("EOF while parsing an object");
  if (text_[pos_] != '"') return fail("key must be a string");
  name.clear();
  if (!scan_string(&name)) return false;
  skip_space();
  if (pos_ >= text_.size()) return fail("EOF while parsing an object");
  if (text_[pos_] != ':') return fail("expected `:`");
  ++pos_;
  return true;
}

bool JsonPullReader::next_element() {
  bool more = false;
  return next_in_container(']', more) && more;
}

// Two loops stand in for recursion: the outer one takes a value, the inner one closes what that
// value completes. In {"a":[1,2]} the stack grows to }], the inner loop pops both after the 2, and
// the empty stack ends the call. first_ is not touched, so a walk around the skipped value can go
// on.
bool JsonPullReader::skip_value() {
  // The closing character of every container entered, on the heap: depth costs one byte each.
  std::string open;
  const auto read_key = [this] {
    skip_space();
    if (pos_ >= text_.size()) return fail("EOF while parsing an object");
    if (text_[pos_] != '"') return fail("key must be a string");
    if (!scan_string(nullptr)) return false;
    skip_space();
    if (pos_ >= text_.size()) return fail("EOF while parsing an object");
    if (text_[pos_] != ':') return fail("expected `:`");
    ++pos_;
    return true;
  };
  while (true) {
    // A value.
    switch (peek()) {
      case Kind::object:
        ++pos_;
        skip_space();
        // An empty object is a finished value and does not enter the stack; past this point a key
        // is required.
        if (pos_ < text_.size() && text_[pos_] == '}') {
          ++pos_;
          break;
        }
        open.push_back('}');
        if (!read_key()) return false;
        continue;
      case Kind::array:
        ++pos_;
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == ']') {
          ++pos_;
          break;
        }
        open.push_back(']');
        continue;
      case Kind::string:
        if (!scan_string(nullptr)) return false;
        break;
      case Kind::null:
        if (!expect_literal("null")) return false;
        break;
      case Kind::boolean:
        if (!expect_literal(text_[pos_] == 't' ? "true" : "false")) return false;
        break;
      case Kind::number: {
        std::string_view lexeme;
        bool integral = false;
        if (!scan_number(lexeme, integral)) return false;
        break;
      }
      case Kind::end_of_input: return fail("EOF while parsing a value");
      case Kind::invalid: return error_ ? false : fail("expected value");
    }
    // After a value: close what ends here, then go on with the next item.
    while (true) {
      if (open.empty()) return true;
      skip_space();
      if (pos_ >= text_.size()) return fail("EOF while parsing a value");
      const char c = text_[pos_];
      if (c == open.back()) {
        ++pos_;
        open.pop_back();
        // The closed container is itself an item of the one around it, so the same checks run
        // again.
        continue;
      }
      if (c != ',') return fail(open.back() == '}' ? "expected `,` or `}`" : "expected `,` or `]`");
      ++pos_;
      // After a comma an object needs a key, while an array goes straight on to a value.
      if (open.back() == '}' && !read_key()) return false;
      break;
    }
  }
}

bool JsonPullReader::finish() {
  if (error_) return false;
  skip_space();
  if (pos_ < text_.size()) return fail("trailing characters");
  return true;
}

}  // namespace sonvella::ripper
