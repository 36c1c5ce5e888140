// Requests and replies of the local origin: the request and reply records, JSON/text/error
// replies, serving a local audio file with byte ranges, the request-header helpers of the
// forwarding paths, and the app-origin test.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonvella {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request body still on its way from the page, to be passed on as it arrives: `read` fills up
// to `size` bytes and answers how many, 0 once `length` bytes were read or the page's side broke.
struct StreamedBody {
  std::uint64_t length = 0;
  std::function<std::size_t(char* into, std::size_t size)> read;
};

// A request of the page as the origin read it.
struct WebRequest {
  std::string method;
  std::string path;                  // without the query; "/" when empty
  std::optional<std::string> query;  // the text after "?"
  HeaderList headers;
  std::string body;
  // Set instead of `body` for a large body that goes to the service as it arrives (a tus chunk).
  std::optional<StreamedBody> streamed_body;
  std::string path_with_query() const { return query ? path + "?" + *query : path; }
};

// Every answer of the origin, built whole before it is sent.
struct LocalReply {
  std::uint16_t status = 200;
  HeaderList headers;  // in the order added; names case-insensitive
  std::string body;
};

inline constexpr std::string_view json_content_type = "application/json; charset=utf-8";
inline constexpr std::string_view text_content_type = "text/plain; charset=utf-8";
inline constexpr std::uint64_t max_reply_span = 4194304;  // 4 MiB: the largest body of one file reply

// {"code":…,"error":…} compactly, keys sorted.
LocalReply error_reply(std::uint16_t status, std::string_view message, std::string_view code);
LocalReply status_json_reply(std::uint16_t status, std::string body);
LocalReply text_reply(std::uint16_t status, std::string_view text);
// `text` for an HTML attribute's value in double quotes ('&', '<', '>' and '"' as entities): the
// Z85 alphabet of the invoke key has '&', '<' and '>', and written bare "&not." would reach the page
// as "¬.".
std::string html_attribute_text(std::string_view text);

// At most 4 MiB of the file, always 206 (or 416/404/500); an empty file answers 200 with no body.
LocalReply serve_local_file(const std::filesystem::path& path, std::optional<std::string_view> range);

// Limits a single "bytes=A-B" range to a span of 4 MiB; other values come back unchanged.
std::string cap_range_header(std::string_view value);
// The Range header's value when it is visible ASCII or tab; none otherwise.
std::optional<std::string> parse_range_header(const HeaderList& headers);
bool upstream_header_allowed(std::string_view lower_name);
// The page's headers that may go upstream, in their order.
HeaderList forward_request_headers(const HeaderList& headers);

// Visible ASCII (32..126) or tab only.
bool is_visible_ascii(std::string_view value);

// The end of every page host name: the page is served at "<this run's label>.sonvella.localhost".
inline constexpr std::string_view page_host_suffix = "sonvella.localhost";

// True for the app's own page origin: http(s) on `page_host` (the page's host name, any port),
// "sonvella://localhost", and about:.
bool is_app_origin(std::string_view url, std::string_view page_host);

}  // namespace sonvella
