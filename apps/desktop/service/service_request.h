// The one way to call the service or the user's own server: a request with the program's fixed
// headers through the shared HTTP agent, its whole answer in memory, and the relay of an answer to
// the page.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/service/local_reply.h"
#include "common/http_agent.h"

namespace sonvella {

struct Session;

// The answer of one request: any status, headers with lower-case names (values that aren't
// visible ASCII left out), and the whole body.
struct ServerAnswer {
  std::uint16_t status = 0;
  HeaderList headers;
  std::string body;
  // The first header of that name (give it in lower case).
  std::optional<std::string> header(std::string_view lower_name) const;
};

inline constexpr std::size_t max_answer_body = 268435456;  // 256 MiB

// One blocking request to `base` + `path`: the caller's headers in order, then "Authorization:
// Bearer …" when given a session, then always "X-Sonvella-App-Version". The body is `body`, or
// `streamed` read as it is sent when given. Every status is an answer; a failure (no answer,
// broken exchange, a body over 256 MiB: "The answer is too large") is the HTTP client's text with
// the request's query and credentials never in it. Any thread; no lock.
std::expected<ServerAnswer, std::string> server_request(const std::string& base, const std::string& method,
                                                        const std::string& path, const HeaderList& headers,
                                                        std::string body, const Session* session,
                                                        const StreamedBody* streamed = nullptr);

// Sends a request built by the caller (one whose body streams from a file, say) through the shared
// agent with the same answer limit as `server_request`, and reads its answer. Failure texts are
// scrubbed of the request's query, user information and `secret`. Any thread; takes no lock.
std::expected<ServerAnswer, std::string> send_server_request(HttpRequest request, std::string_view secret);

// Turns one outcome of the HTTP client into an answer: header names lower-cased, values that
// aren't visible ASCII dropped, no body for HEAD, a body over 256 MiB a failure ("The answer is too large").
std::expected<ServerAnswer, std::string> read_server_answer(std::string_view method,
                                                            std::expected<HttpResponse, std::string> outcome);

// The answer as the page gets it: its status (502 "Bad answer from the server" outside 100..999 or
// for a header that can't be sent), headers lower-cased without cookies, connection, length,
// encoding and strict-transport-security, and a Location on `base` made a local path.
LocalReply relay_answer(const ServerAnswer& answer, std::string_view base);

// The headers the page's chunked streams pass on: all but transfer-encoding, content-encoding and
// set-cookie, visible ASCII values only.
HeaderList stream_header_list(const HeaderList& headers);

// A failure text safe to show: the query of `url`, its user information and `secret` (a token)
// replaced, so that no request's query or credentials reach the page or a log.
std::string scrub_failure_text(std::string text, std::string_view url, std::string_view secret);

}  // namespace sonvella
