#include "apps/desktop/service/own/own_credentials.h"

#include <openssl/evp.h>

#include <utility>
#include <vector>

#include "apps/desktop/service/account.h"
#include "apps/desktop/service/session.h"
#include "common/text.h"
#include "common/url.h"
#include "common/version.h"
#include "platform/random.h"

namespace sonvella {
namespace {

constexpr char upper_hex[] = "0123456789ABCDEF";

bool is_ascii_alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

void append_escaped(std::string& out, unsigned char byte) {
  out += '%';
  out += upper_hex[byte >> 4];
  out += upper_hex[byte & 0x0f];
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  // As a browser reads a form: bytes that aren't UTF-8 become U+FFFD.
  return is_valid_utf8(out) ? out : encode_utf8(decode_utf8_lossy(out));
}

// The pairs of a query read as a form: "+" a blank, percent escapes decoded, empty pieces skipped.
std::vector<std::pair<std::string, std::string>> read_form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string piece(query.substr(0, amp));
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    for (char& c : piece)
      if (c == '+') c = ' ';
    const auto equals = piece.find('=');
    if (equals == std::string::npos)
      pairs.emplace_back(percent_decode(piece), std::string());
    else
      pairs.emplace_back(percent_decode(piece.substr(0, equals)), percent_decode(piece.substr(equals + 1)));
  }
  return pairs;
}

// The path percent-encode set of the URL Standard: C0 controls, blank, " # < > ? ` { } and
// everything beyond "~".
bool in_path_encode_set(unsigned char c) {
  return c < 0x20 || c > 0x7e || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
         c == '`' || c == '{' || c == '}';
}

bool is_single_dot(std::string_view segment) { return segment == "." || iequals_ascii(segment, "%2e"); }

bool is_double_dot(std::string_view segment) {
  return segment == ".." || iequals_ascii(segment, ".%2e") || iequals_ascii(segment, "%2e.") ||
         iequals_ascii(segment, "%2e%2e");
}

// A host as a browser would refuse it: empty, or holding a code point that no host may hold.
bool is_bad_host(std::string_view host) {
  if (host.empty()) return true;
  for (const unsigned char c : host)
    if (c <= 0x20 || c == 0x7f || c == '#' || c == '/' || c == '<' || c == '>' || c == '?' || c == '@' ||
        c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || c == '%')
      return true;
  return false;
}

// The path of the URL Standard's parse of `text` (which starts with "/" or "\") against an http
// base; none when the parse fails. A leading "//" names a host, which is checked and dropped.
std::optional<std::string> parse_url_path(std::string_view text) {
  auto is_slash = [](char c) { return c == '/' || c == '\\'; };
  if (text.size() >= 2 && is_slash(text[0]) && is_slash(text[1])) {
    std::size_t at = 2;
    while (at < text.size() && is_slash(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !is_slash(text[end])) ++end;
    std::string_view authority = text.substr(at, end - at);
    if (const auto user = authority.rfind('@'); user != std::string_view::npos) authority.remove_prefix(user + 1);
    if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      const std::string_view port = authority.substr(colon + 1);
      for (const char c : port)
        if (c < '0' || c > '9') return std::nullopt;
      if (port.size() > 5 || (!port.empty() && std::stoul(std::string(port)) > 65535)) return std::nullopt;
      authority = authority.substr(0, colon);
    }
    if (is_bad_host(percent_decode(authority))) return std::nullopt;
    text.remove_prefix(end);
    if (text.empty()) return "/";
  }
  std::vector<std::string> segments;
  text.remove_prefix(1);
  for (;;) {
    std::size_t end = 0;
    while (end < text.size() && !is_slash(text[end])) ++end;
    const std::string_view segment = text.substr(0, end);
    const bool last = end == text.size();
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      for (const unsigned char c : segment)
        if (in_path_encode_set(c))
          append_escaped(encoded, c);
        else
          encoded += static_cast<char>(c);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    text.remove_prefix(end + 1);
  }
  std::string path;
  for (const auto& segment : segments) path += "/" + segment;
  return path.empty() ? "/" : path;
}

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return hex_digest(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Jellyfin's header values: letters, digits and -_.!~*'() as they are, every other byte %XX.
std::string escape_auth_value(std::string_view value) {
  return percent_encode(value, "-_.!~*'()");
}

}  // namespace

std::string form_encode(std::string_view text) {
  std::string out;
  for (const unsigned char c : text) {
    if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      append_escaped(out, c);
  }
  return out;
}

std::string own_target_url(OwnServerKind kind, std::string_view path_and_query, std::string_view username,
                           std::string_view secret, std::string_view salt) {
  std::string text(path_and_query);
  if (text.size() > 3 && text.starts_with("/own")) text.erase(0, 4);
  if (text.empty() || text[0] != '/') text.insert(0, "/");

  // A browser drops tabs and line breaks anywhere, and blanks and controls at both ends.
  std::string cleaned;
  for (const char c : text)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  std::string_view input = cleaned;
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  input = input.substr(0, input.find('#'));  // a fragment never travels
  const auto question = input.find('?');
  const std::string_view query = question == std::string_view::npos ? std::string_view() : input.substr(question + 1);

  const auto path = parse_url_path(input.substr(0, question));
  if (!path) return text;

  std::string new_query;
  auto add_pair = [&new_query](std::string_view name, std::string_view value) {
    if (!new_query.empty()) new_query += '&';
    new_query += form_encode(name) + "=" + form_encode(value);
  };
  if (kind == OwnServerKind::subsonic) {
    add_pair("u", username);
    add_pair("t", md5_hex(std::string(secret) + std::string(salt)));
    add_pair("s", salt);
  }
  for (const auto& [name, value] : read_form_pairs(query)) add_pair(name, value);
  return new_query.empty() ? *path : *path + "?" + new_query;
}

std::string random_salt() { return platform::random_hex(8); }

std::string media_server_auth_header(std::string_view device_id, std::optional<std::string_view> token) {
  std::string value = "MediaBrowser ";
  auto add = [&value](std::string_view name, std::string_view field) {
    if (!value.ends_with(' ')) value += ", ";
    value += std::string(name) + "=\"" + escape_auth_value(field) + "\"";
  };
  add("Client", "Sonvella");
  add("Device", computer_name());
  add("DeviceId", device_id);
  add("Version", app_version);
  if (token && !token->empty()) add("Token", *token);
  return value;
}

HeaderList json_accept_headers() { return {{"accept", "application/json"}}; }

}  // namespace sonvella
