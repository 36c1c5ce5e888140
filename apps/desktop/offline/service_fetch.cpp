/*
 * Sends signed-in GETs to the service and turns what comes back into plain strings. A request goes
 * out through an agent built from the config here; its answer carries a reader, which one function
 * drains up to a limit and another wraps for callers that need no reason for a failure.
 */
#include "apps/desktop/offline/service_fetch.h"

#include "apps/desktop/service/service_request.h"
#include "common/text.h"
#include "common/version.h"

namespace sonvella {

HttpAgentConfig service_fetch_config(std::chrono::milliseconds total) {
  // Three settings are replaced; the rest of the shared configuration carries through.
  HttpAgentConfig config = http_agent_config();
  config.connect_timeout = std::chrono::milliseconds(15'000);
  config.total_timeout = total;
  config.max_redirects = max_service_redirects;
  return config;
}

std::expected<HttpPullAnswer, std::string> send_service_get(HttpAgent& agent, std::string_view base,
                                                            std::string_view path, std::string_view token,
                                                            std::function<bool()> cancelled) {
  HttpRequest request;
  request.cancelled = std::move(cancelled);
  request.url = std::string(base) + std::string(path);
  request.headers = {{"Authorization", "Bearer " + std::string(token)},
                     {"X-Sonvella-App-Version", std::string(app_version)}};
  auto answer = agent.open(request);
  // The URL and token go along so that scrubbing knows which text to take out of the client's
  // description.
  if (!answer) return std::unexpected("Could not reach Sonvella. " + scrub_failure_text(answer.error(), request.url, token));
  return answer;
}

std::expected<HttpPullAnswer, std::string> send_download_request(std::string_view base, std::string_view path,
                                                                 std::string_view token,
                                                                 std::function<bool()> cancelled) {
  HttpAgent agent(service_fetch_config());
  return send_service_get(agent, base, path, token, std::move(cancelled));  // the reader keeps what it needs of the agent
}

std::expected<std::string, std::string> read_whole_body(HttpBodyReader& body, std::size_t limit) {
  std::string text;
  char buffer[65536];
  for (;;) {
    auto count = body.read(buffer, sizeof buffer);
    if (!count) return std::unexpected(count.error());
    if (*count == 0) return text;
    // Checked before appending, so the text never outgrows the limit: with 10 allowed and 8 held,
    // 2 more bytes pass and 3 fail.
    if (text.size() + *count > limit) return std::unexpected(std::string("The answer is too large"));
    text.append(buffer, *count);
  }
}

std::string read_body_text(HttpBodyReader& body, std::size_t limit) {
  // Validity is judged on the whole text, since a character may be split between two reads. The
  // caller can't tell a failure from an empty body.
  auto text = read_whole_body(body, limit);
  if (!text || !is_valid_utf8(*text)) return "";
  return *text;
}

HeaderList lower_case_headers(const HttpResponseHead& head) {
  HeaderList headers;
  for (const auto& [name, value] : head.headers) headers.emplace_back(ascii_lower(name), value);
  return headers;
}

bool is_service_api_path(std::string_view path) {
  // "/api/" alone passes; two dots are refused anywhere, so "/api/a..b" fails too.
  return path.size() >= 5 && path.starts_with("/api/") && path.find("..") == std::string_view::npos;
}

}  // namespace sonvella
