/*
 * Splits an absolute address from left to right: the scheme up to the first colon, then the
 * authority if there is one, then query and path. `rest` is a view of what is still unread and
 * shrinks at each step, so the order of the steps matters. User information and the fragment are
 * dropped, and the path and query are not percent-decoded. percent_encode stands apart and works
 * byte by byte on a single value.
 */
#include "common/url.h"

#include <charconv>

#include "common/text.h"

namespace sonvella {
namespace {

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

}  // namespace

std::optional<unsigned> ParsedUrl::effective_port() const {
  // parse_url drops a written 80 for http and 443 for https, so for those the scheme supplies the
  // port again here.
  if (port) return port;
  if (scheme == "http" || scheme == "ws") return 80u;
  if (scheme == "https" || scheme == "wss") return 443u;
  return std::nullopt;
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  // Browsers drop surrounding C0 controls and spaces, and tabs and newlines anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);

  const auto colon = input.find(':');
  // The first colon ends the scheme whatever follows: "localhost:80" reads as scheme "localhost"
  // with path "80" and no authority.
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!is_scheme_char(input[i], i == 0)) return std::nullopt;

  ParsedUrl url;
  url.scheme = ascii_lower(input.substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = is_special(url.scheme);
  // Special schemes treat backslashes as slashes and always have an authority.
  std::string normalized(rest);
  if (special)
    for (auto& c : normalized)
      if (c == '\\') c = '/';
  // `rest` now views `normalized`, which has to stay unchanged and alive until the parts are
  // copied into `url`.
  rest = normalized;

  // The special schemes other than file need no slashes to have an authority: "https:example.org"
  // gives the host example.org.
  if (rest.starts_with("//") || (special && url.scheme != "file")) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    url.has_authority = true;
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // The last '@' ends the user information, so an '@' inside a password doesn't become part of
    // the host.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    // An IPv6 address holds colons of its own, so in "[::1]" the last colon must not be taken for
    // the start of a port.
    if (!authority.starts_with('[')) {
      if (const auto port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
        host = authority.substr(0, port_colon);
        const std::string_view port_text = authority.substr(port_colon + 1);
        if (!port_text.empty()) {
          unsigned port = 0;
          const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
          // Comparing `end` refuses trailing characters: "80x" parses as 80 but stops before the
          // x.
          if (error != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
          url.port = port;
        }
      }
    } else if (const auto close = authority.find(']'); close != std::string_view::npos) {
      // The brackets stay part of the host: "[::1]:8080" gives host "[::1]" and port 8080.
      host = authority.substr(0, close + 1);
      if (close + 1 < authority.size() && authority[close + 1] == ':') {
        const std::string_view port_text = authority.substr(close + 2);
        unsigned port = 0;
        const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
        if (error != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
        url.port = port;
      }
    }
    url.host = ascii_lower(host);
    if (special && url.scheme != "file" && url.host.empty()) return std::nullopt;
    // A written default port is the same origin as none.
    if (url.port && ((url.scheme == "http" && *url.port == 80) || (url.scheme == "https" && *url.port == 443)))
      url.port.reset();
  }
  // The fragment goes before the query is looked for, since it may hold a '?' itself: "/a#b?c" has
  // path "/a" and no query.
  const auto hash = rest.find('#');
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto question = rest.find('?');
  if (question != std::string_view::npos) {
    // "/a?" gets an empty query, which stays distinct from "/a" with none.
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  url.path = std::string(rest);
  if (special && url.path.empty()) url.path = "/";
  return url;
}

std::string percent_encode(std::string_view text, std::string_view kept_symbols) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and index outside hex_digits; as
    // unsigned, C3 gives "%C3".
    const auto byte = static_cast<unsigned char>(c);
    // '%' is encoded too unless the caller keeps it, so text already encoded is encoded again:
    // "%20" becomes "%2520".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kept_symbols.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += hex_digits[byte >> 4];
      out += hex_digits[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace sonvella
