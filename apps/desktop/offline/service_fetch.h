// The service requests of downloads, streams and offline saves: each with a client of its own
// (redirects at most 10, credentials kept to the first server, an idle limit on the body, no
// overall limit unless asked), the answer's body read as the caller pulls it.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "apps/desktop/service/local_reply.h"
#include "common/http_agent.h"

namespace sonvella {

inline constexpr int max_service_redirects = 10;
inline constexpr std::size_t max_error_body = 10485760;  // 10 MiB

// A fresh client: 15 s to connect, `total` for the whole request (0: none), redirects as above,
// the program's idle limit (http_agent_config).
HttpAgentConfig service_fetch_config(std::chrono::milliseconds total = std::chrono::milliseconds(0));

// GET base + path with "Authorization: Bearer <token>" and the app version header, through
// `agent`. Every status is an answer. Failure: "Could not reach Sonvella. {}" with the client's
// description (never the token or the query). `cancelled`, when set, is asked about once a second
// while the head and the body come; true ends the transfer ("The transfer was stopped"). Blocks;
// any thread.
std::expected<HttpPullAnswer, std::string> send_service_get(HttpAgent& agent, std::string_view base,
                                                            std::string_view path, std::string_view token,
                                                            std::function<bool()> cancelled = nullptr);
// The same through a client of its own with no overall time limit.
std::expected<HttpPullAnswer, std::string> send_download_request(std::string_view base, std::string_view path,
                                                                 std::string_view token,
                                                                 std::function<bool()> cancelled = nullptr);

// The rest of the body as text when it is at most `limit` bytes of valid UTF-8 and reads whole;
// "" otherwise.
std::string read_body_text(HttpBodyReader& body, std::size_t limit = max_error_body);
// The whole body, at most `limit` bytes. Failure: the client's text, or "The answer is too large".
std::expected<std::string, std::string> read_whole_body(HttpBodyReader& body, std::size_t limit);

// The answer's headers with lower-case names, in order.
HeaderList lower_case_headers(const HttpResponseHead& head);

// True for a path the page may ask the service for: at least 5 characters, under "/api/", no "..".
bool is_service_api_path(std::string_view path);

}  // namespace sonvella
