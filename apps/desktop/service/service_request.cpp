#include "apps/desktop/service/service_request.h"

#include <algorithm>

#include "apps/desktop/service/session.h"
#include "common/text.h"
#include "common/url.h"
#include "common/version.h"

namespace sonvella {
namespace {

bool is_token_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 32 || byte >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool is_header_name(std::string_view name) { return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char); }

// A value that can't smuggle a line break or other control bytes into a header.
bool is_header_value(std::string_view value) { return is_visible_ascii(value); }

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::uint16_t status_of(int status) { return status < 0 || status > 65535 ? 0 : static_cast<std::uint16_t>(status); }

// True when `location` continues `base` only at a path boundary, so that "https://a.example"
// never cuts "https://a.example.evil/…".
bool starts_at_path_boundary(std::string_view location, std::string_view base) {
  if (base.empty() || !location.starts_with(base)) return false;
  if (location.size() == base.size()) return true;
  const char next = location[base.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace

std::optional<std::string> ServerAnswer::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers)
    if (name == lower_name) return value;
  return std::nullopt;
}

std::string scrub_failure_text(std::string text, std::string_view url, std::string_view secret) {
  replace_all(text, secret, "…");
  const auto query_at = url.find('?');
  if (query_at != std::string_view::npos) {
    std::string_view query = url.substr(query_at + 1);
    query = query.substr(0, query.find('#'));
    replace_all(text, query, "…");
  }
  // User information: "scheme://user:password@host".
  if (const auto scheme_end = url.find("://"); scheme_end != std::string_view::npos) {
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) replace_all(text, authority.substr(0, at), "…");
  }
  return text;
}

std::expected<ServerAnswer, std::string> read_server_answer(std::string_view method,
                                                            std::expected<HttpResponse, std::string> outcome) {
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  ServerAnswer answer;
  answer.status = status_of(outcome->status);
  for (auto& [name, value] : outcome->headers)
    if (is_visible_ascii(value)) answer.headers.emplace_back(ascii_lower(name), std::move(value));
  if (method == "HEAD") return answer;
  if (outcome->body.size() > max_answer_body) return std::unexpected(std::string("The answer is too large"));
  answer.body = std::move(outcome->body);
  return answer;
}

std::expected<ServerAnswer, std::string> server_request(const std::string& base, const std::string& method,
                                                        const std::string& path, const HeaderList& headers,
                                                        std::string body, const Session* session,
                                                        const StreamedBody* streamed) {
  HttpRequest request;
  request.method = method;
  request.url = base + path;
  request.headers = headers;
  const std::string_view token = session ? std::string_view(session->token) : std::string_view();
  if (session) request.headers.emplace_back("Authorization", "Bearer " + session->token);
  request.headers.emplace_back("X-Sonvella-App-Version", std::string(app_version));

  const auto url = parse_url(request.url);
  if (!url || (url->scheme != "http" && url->scheme != "https"))
    return std::unexpected(std::string("The server's address isn't a valid web address"));
  if (!is_header_name(method)) return std::unexpected(std::string("The request's method isn't valid"));
  for (const auto& [name, value] : request.headers)
    if (!is_header_name(name) || !is_header_value(value))
      return std::unexpected(std::string("A header of the request isn't valid"));
  if (streamed) {
    request.body_source = streamed->read;
    request.body_size = streamed->length;
  } else {
    request.body = std::move(body);
  }
  return send_server_request(std::move(request), token);
}

std::expected<ServerAnswer, std::string> send_server_request(HttpRequest request, std::string_view secret) {
  request.max_body_bytes = max_answer_body;
  auto outcome = shared_http_agent().fetch(request);
  if (!outcome) return std::unexpected(scrub_failure_text(std::move(outcome.error()), request.url, secret));
  return read_server_answer(request.method, std::move(outcome));
}

LocalReply relay_answer(const ServerAnswer& answer, std::string_view base) {
  static constexpr std::string_view dropped[] = {"set-cookie",        "connection",        "keep-alive",
                                                 "content-length",    "content-encoding",  "transfer-encoding",
                                                 "strict-transport-security"};
  const auto bad = [] { return text_reply(502, "Bad answer from the server"); };
  if (answer.status < 100 || answer.status > 999) return bad();
  LocalReply reply{answer.status, {}, answer.body};
  for (const auto& [raw_name, value] : answer.headers) {
    std::string name = ascii_lower(raw_name);
    if (std::find(std::begin(dropped), std::end(dropped), name) != std::end(dropped)) continue;
    std::string copied = value;
    if (name == "location" && starts_at_path_boundary(value, base)) {
      copied = value.substr(base.size());
      if (copied.empty() || copied.front() != '/') copied = "/" + copied;
    }
    if (!is_header_name(name) || !is_header_value(copied)) return bad();
    reply.headers.emplace_back(std::move(name), std::move(copied));
  }
  return reply;
}

HeaderList stream_header_list(const HeaderList& headers) {
  HeaderList kept;
  for (const auto& [name, value] : headers) {
    const std::string lower = ascii_lower(name);
    if (lower == "transfer-encoding" || lower == "content-encoding" || lower == "set-cookie") continue;
    if (is_visible_ascii(value)) kept.emplace_back(name, value);
  }
  return kept;
}

}  // namespace sonvella
