/*
 * Builds the replies of the local origin and filters what a page's request may pass on. A file
 * request has its range capped, checked against the file's size and clamped, and the bytes are
 * then read into memory before the reply is returned. The header helpers keep a fixed list of
 * names with plain ASCII values. The origin test compares a parsed address with the page's host
 * name.
 */
#include "apps/desktop/service/local_reply.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "common/numbers.h"
#include "common/text.h"
#include "common/url.h"
#include "platform/regular_file.h"

namespace sonvella {
namespace {

std::string_view trim_ascii(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Chosen by the file name's extension alone, in any letter case; the content isn't looked at. An
// unknown extension gets the generic binary type.
std::string_view content_type_for_audio(const std::filesystem::path& path) {
  const std::string extension = ascii_lower(path.extension().string());
  if (extension == ".mp3") return "audio/mpeg";
  if (extension == ".m4a") return "audio/mp4";
  if (extension == ".ogg" || extension == ".opus") return "audio/ogg";
  if (extension == ".wav") return "audio/wav";
  if (extension == ".aif" || extension == ".aiff") return "audio/aiff";
  if (extension == ".flac") return "audio/flac";
  return "application/octet-stream";
}

}  // namespace

LocalReply error_reply(std::uint16_t status, std::string_view message, std::string_view code) {
  nlohmann::json body;  // sorted keys: "code" before "error"
  body["code"] = code;
  body["error"] = message;
  // The replace handler matters for messages with invalid UTF-8, such as a file name in another
  // encoding: the default one would throw instead of giving a reply.
  return {status, {{"Content-Type", std::string(json_content_type)}}, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

LocalReply status_json_reply(std::uint16_t status, std::string body) {
  return {status, {{"Content-Type", std::string(json_content_type)}}, std::move(body)};
}

LocalReply text_reply(std::uint16_t status, std::string_view text) {
  return {status, {{"Content-Type", std::string(text_content_type)}}, std::string(text)};
}

std::string html_attribute_text(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

// "bytes=0-9999999" becomes "bytes=0-4194303", and "bytes=10-20" stays as it is. An end that
// doesn't parse is replaced by the cap, and a start that doesn't parse leaves the whole value
// alone, as does a list of ranges.
std::string cap_range_header(std::string_view value) {
  const std::string_view trimmed = trim_ascii(value);
  if (!trimmed.starts_with("bytes=")) return std::string(value);
  const std::string_view rest = trimmed.substr(6);
  if (rest.find(',') != std::string_view::npos) return std::string(value);
  const auto dash = rest.find('-');
  const std::string_view first = trim_ascii(rest.substr(0, dash));
  const std::string_view second = dash == std::string_view::npos ? std::string_view{} : trim_ascii(rest.substr(dash + 1));
  const auto start = parse_u64(first);
  if (!start) return std::string(value);
  // Both ends are inclusive, hence the minus one. Saturating keeps a start near the 64-bit limit
  // from wrapping round to a small end.
  const std::uint64_t cap = saturating_add(*start, max_reply_span - 1);
  const auto end_given = parse_u64(second);
  const std::uint64_t end = end_given ? std::min(*end_given, cap) : cap;
  return fmt::format("bytes={}-{}", *start, end);
}

LocalReply serve_local_file(const std::filesystem::path& path, std::optional<std::string_view> range) {
  // A named pipe in place of a song would hold the request in its open for good.
  const auto file = platform::open_regular_file(path, O_RDONLY);
  // Only the not-a-regular-file text is passed to the page; other open errors are answered with
  // "Gone".
  if (!file.fd) return text_reply(404, file.error == platform::not_regular_file_text ? file.error : "Gone");
  struct stat info {};
  const std::uint64_t known_size = ::fstat(file.fd.get(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;

  std::optional<std::pair<std::uint64_t, std::uint64_t>> span;
  if (range) {
    // Capping comes first, so the parsing below sees the plain "bytes=A-B" form without spaces. A
    // value that still doesn't parse leaves `span` unset and is served from the start of the file.
    const std::string capped = cap_range_header(*range);
    if (std::string_view(capped).starts_with("bytes=")) {
      const std::string_view rest = std::string_view(capped).substr(6);
      const auto dash = rest.find('-');
      if (dash != std::string_view::npos) {
        const auto start = parse_u64(rest.substr(0, dash));
        const auto end = parse_u64(rest.substr(dash + 1));
        // A reversed range can't be served as asked; it is read as no range at all.
        if (start && end && *start <= *end) span = std::pair{*start, *end};
      }
    }
  }
  // Also protects the subtraction below: with a size of 0 every span ends here, so known_size - 1
  // can't wrap.
  if (span && span->first >= known_size)
    return {416, {{"Content-Range", fmt::format("bytes */{}", known_size)}}, {}};

  // A file is always answered with 206 and its bytes; an empty one has no byte 0 to read, so the
  // player gets the read failure rather than a success without audio.
  const std::uint64_t start = span ? span->first : 0;
  // For a file of 1000 bytes, a span of 200-5000 becomes 200-999, which is 800 bytes. Without a
  // span, a 10 MiB file gives 0-4194303.
  const std::uint64_t end = span ? std::min(span->second, known_size - 1)
                                 : (known_size == 0 ? 0 : std::min(known_size, max_reply_span) - 1);
  std::string body(end - start + 1, '\0');
  // pread may return fewer bytes than asked, so reading goes on until the body is full. A return
  // of 0 means the file ends earlier than its size promised; that becomes a 500, because the
  // length and range of the reply would no longer be true.
  for (std::size_t done = 0; done < body.size();) {
    const ssize_t got = ::pread(file.fd.get(), body.data() + done, body.size() - done, static_cast<off_t>(start + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return text_reply(500, "Couldn't read the offline copy");
    done += static_cast<std::size_t>(got);
  }
  return {206,
          {{"Content-Type", std::string(content_type_for_audio(path))},
           {"Accept-Ranges", "bytes"},
           {"Content-Range", fmt::format("bytes {}-{}/{}", start, end, known_size)}},
          std::move(body)};
}

// CR and LF fall outside the accepted bytes, so a value that passes stays on one header line when
// it is sent on.
bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
}

// The first Range header decides: if its value isn't acceptable, a later one isn't tried.
std::optional<std::string> parse_range_header(const HeaderList& headers) {
  for (const auto& [name, value] : headers)
    if (iequals_ascii(name, "range")) return is_visible_ascii(value) ? std::optional(value) : std::nullopt;
  return std::nullopt;
}

// The comparison is exact, so the caller must lower the name first. Names outside the list, such
// as cookie, authorization and host, don't go upstream.
bool upstream_header_allowed(std::string_view lower_name) {
  static constexpr std::string_view allowed[] = {
      "accept", "accept-language", "content-type", "if-none-match", "if-modified-since", "if-range", "range",
      "tus-resumable", "upload-length", "upload-offset", "upload-concat", "upload-metadata",
      "upload-defer-length", "x-requested-with", "x-http-method-override"};
  return std::find(std::begin(allowed), std::end(allowed), lower_name) != std::end(allowed);
}

// The name is lowered only for the lookup; it is passed on in the page's own spelling. A header
// with an unacceptable value is dropped, and the rest of the request still goes through.
HeaderList forward_request_headers(const HeaderList& headers) {
  HeaderList kept;
  for (const auto& [name, value] : headers)
    if (upstream_header_allowed(ascii_lower(name)) && is_visible_ascii(value)) kept.emplace_back(name, value);
  return kept;
}

bool is_app_origin(std::string_view address, std::string_view page_host) {
  const auto url = parse_url(address);
  if (!url) return false;
  if (url->scheme == "about") return true;
  if (url->scheme == "sonvella") return url->host == "localhost";
  // With no page host known, no http or https address counts as the app's own, not even one whose
  // host parses as empty.
  return (url->scheme == "http" || url->scheme == "https") && !page_host.empty() && url->host == page_host;
}

}  // namespace sonvella
