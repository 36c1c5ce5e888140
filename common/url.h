// A small parser for absolute URLs (scheme, host, port, path and query, as a browser would split
// them), and the percent-encoding of the values put into them.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace sonvella {

struct ParsedUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; empty for addresses without an authority (about:, mailto:)
  std::optional<unsigned> port;
  std::string path;    // "/" for http(s) addresses with an empty path
  std::optional<std::string> query;
  bool has_authority = false;
  // The port the scheme implies when none is written (80, 443), else the written one.
  std::optional<unsigned> effective_port() const;
};

// None when the text is not an absolute URL (no scheme, bad port, empty host for http(s)).
std::optional<ParsedUrl> parse_url(std::string_view text);

// ASCII letters and digits and the bytes of `kept_symbols` as they are; every other byte as "%XX"
// (upper-case hex). Each caller names the symbols its place in an address allows. Pure.
std::string percent_encode(std::string_view text, std::string_view kept_symbols);

}  // namespace sonvella
